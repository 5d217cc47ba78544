// The hash primitives of both targets against published test vectors.
#include <gtest/gtest.h>

#include "platform/Crypto.h"

namespace {

using namespace plat::crypto;

// Fixed inputs against known digests. The empty string checks hashing no data. The 131-byte HMAC
// key is longer than SHA-256's 64-byte block, so it must be hashed before use.
TEST(Crypto, KnownVectors) {
  EXPECT_EQ(ToHex(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ToHex(Sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(ToHex(Md5("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(ToHex(Md5("The quick brown fox jumps over the lazy dog")), "9e107d9d372bb6826bd81d3542a419d6");
  // RFC 4231, test cases 2 and 6 (a key longer than the block).
  EXPECT_EQ(ToHex(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(
      ToHex(HmacSha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
      "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

// 100000 bytes are fed in 4093-byte pieces, a size that divides neither the 64-byte block nor the
// data. Pieces therefore straddle block edges, and the last one is short: 100000 = 24 × 4093 +
// 1768. Moving the hasher before Final checks that its state moves with it.
TEST(Crypto, PiecewiseEqualsWhole) {
  std::string data;
  // i * 7 wraps when cast to char, giving a spread of byte values.
  for (int i = 0; i < 100000; ++i) data += static_cast<char>(i * 7);
  for (auto algorithm : {THasher::Algorithm::Sha256, THasher::Algorithm::Md5}) {
    THasher h(algorithm);
    for (std::size_t at = 0; at < data.size(); at += 4093) {
      h.Update(data.data() + at, std::min<std::size_t>(4093, data.size() - at));
    }
    THasher moved = std::move(h);
    const std::string whole =
        algorithm == THasher::Algorithm::Sha256 ? AsBytes(Sha256(data)) : AsBytes(Md5(data));
    EXPECT_EQ(ToHex(moved.Final()), ToHex(whole));
  }
}

}  // namespace
