// The hash primitives of both targets against published test vectors.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/Crypto.h"

namespace {

using namespace plat::crypto;

// Feeds all data in one Update and returns Final as hex. The tests below compare other routes
// against it.
std::string Digest(Hasher::Algorithm algorithm, std::string_view data) {
  Hasher h(algorithm);
  h.Update(data.data(), data.size());
  return ToHex(h.Final());
}

TEST(Crypto, KnownVectors) {
  // The one-shot functions are checked against fixed digests, including empty input.
  EXPECT_EQ(ToHex(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ToHex(Sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(ToHex(Md5("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(ToHex(Md5("The quick brown fox jumps over the lazy dog")), "9e107d9d372bb6826bd81d3542a419d6");
  // RFC 4231, test cases 2 and 6 (a key longer than the block).
  EXPECT_EQ(ToHex(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // 131 bytes is longer than the SHA-256 block, which exercises the long-key path of HMAC.
  EXPECT_EQ(
      ToHex(HmacSha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
      "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Crypto, IncrementalDigestsAgainstPublishedVectors) {
  using A = Hasher::Algorithm;
  const struct {
    A algorithm;
    std::string data, hex;
  } cases[] = {
      // RFC 1321, appendix A.5.
      {A::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {A::Md5, "a", "0cc175b9c0f1b6a831c399e269772661"},
      {A::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {A::Md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {A::Md5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {A::Md5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {A::Md5, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // FIPS 180 examples.
      {A::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {A::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {A::Sha1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {A::Sha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  // The incremental Hasher, fed in one piece, must match the same digests.
  for (const auto& c : cases) EXPECT_EQ(Digest(c.algorithm, c.data), c.hex) << c.data;
}

TEST(Crypto, CrcCheckValues) {
  // "123456789" is the usual check input. Empty input with seed 0 gives 0.
  EXPECT_EQ(Crc32(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32c(0, "123456789", 9), 0xE3069283u);
  EXPECT_EQ(Crc32(0, "", 0), 0u);
  EXPECT_EQ(Crc32c(0, "", 0), 0u);
  // RFC 3720, B.4: 32 bytes of zeros, of ones, ascending and descending.
  unsigned char zeros[32] = {}, ones[32], up[32], down[32];
  std::memset(ones, 0xFF, sizeof ones);
  for (int i = 0; i < 32; ++i)
    up[i] = static_cast<unsigned char>(i), down[i] = static_cast<unsigned char>(31 - i);
  EXPECT_EQ(Crc32c(0, zeros, 32), 0x8A9136AAu);
  EXPECT_EQ(Crc32c(0, ones, 32), 0x62A8AB43u);
  EXPECT_EQ(Crc32c(0, up, 32), 0x46DD794Eu);
  EXPECT_EQ(Crc32c(0, down, 32), 0x113FDB5Cu);
}

TEST(Crypto, Crc64NvmeCheckValues) {
  EXPECT_EQ(Crc64Nvme(0, "123456789", 9), 0xAE8B14860A799888u);
  EXPECT_EQ(Crc64Nvme(0, "", 0), 0u);
  // A zero length returns the seed without reading the bytes.
  EXPECT_EQ(Crc64Nvme(0, "123456789", 0), 0u);
  // The NVMe command set's 4 KiB test patterns: zeros, ones, bytes counting up
  // and counting down (each wrapping at 256).
  const struct {
    // Captureless lambdas convert to this function pointer. The casts wrap counts above 255, so
    // 256 gives 0.
    unsigned char (*byte)(int);
    std::uint64_t crc;
  } cases[] = {
      {[](int) -> unsigned char { return 0x00; }, 0x6482D367EB22B64Eu},
      {[](int) -> unsigned char { return 0xFF; }, 0xC0DDBA7302ECA3ACu},
      {[](int i) { return static_cast<unsigned char>(i); }, 0x3E729F5F6750449Cu},
      {[](int i) { return static_cast<unsigned char>(255 - i); }, 0x9A2DF64B8E9E517Eu},
  };
  for (const auto& c : cases) {
    unsigned char block[4096];
    for (int i = 0; i < 4096; ++i) block[i] = c.byte(i);
    EXPECT_EQ(Crc64Nvme(0, block, sizeof block), c.crc) << std::hex << c.crc;
  }
}

TEST(Crypto, PiecewiseEqualsWhole) {
  std::string data;
  // i * 7 wraps on the cast, giving varied byte values across 100000 bytes.
  for (int i = 0; i < 100000; ++i) data += static_cast<char>(i * 7);
  for (auto algorithm : {Hasher::Algorithm::Sha256, Hasher::Algorithm::Md5, Hasher::Algorithm::Sha1}) {
    Hasher h(algorithm);
    // 4093 is not a multiple of the block size, so pieces straddle block boundaries. The last of
    // 25 pieces is 100000 - 24 * 4093 = 1768 bytes.
    for (std::size_t at = 0; at < data.size(); at += 4093) {
      h.Update(data.data() + at, std::min<std::size_t>(4093, data.size() - at));
    }
    // Final on the moved-to object must still give the whole digest, so the hashing state moves
    // with it.
    Hasher moved = std::move(h);
    EXPECT_EQ(ToHex(moved.Final()), Digest(algorithm, data));
  }
  EXPECT_EQ(Digest(Hasher::Algorithm::Sha256, data), ToHex(Sha256(data)));
  EXPECT_EQ(Digest(Hasher::Algorithm::Md5, data), ToHex(Md5(data)));
  // Pieces of every length up to 17 cross the eight-byte steps at every offset.
  const auto piecewise = [&data](auto crc) {
    // The running value takes the CRC's own return type, 32 or 64 bits.
    decltype(crc(0, nullptr, 0)) pieces = 0;
    std::size_t at = 0;
    // n cycles 1, 2, …, 17, then back to 1. Each call takes the previous result as its seed, which
    // must continue the CRC exactly.
    for (std::size_t n = 1; at < data.size(); n = n % 17 + 1) {
      const std::size_t take = std::min(n, data.size() - at);
      pieces = crc(pieces, data.data() + at, take);
      at += take;
    }
    EXPECT_EQ(pieces, crc(0, data.data(), data.size()));
  };
  piecewise(&Crc32);
  piecewise(&Crc32c);
  piecewise(&Crc64Nvme);
}

}  // namespace
