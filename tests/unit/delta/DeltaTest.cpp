// Deltas made and applied: the rebuilt file is the new one exactly, or the
// decoder says why not; never a file that merely looks whole.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "delta/Decode.h"
#include "delta/Encode.h"
#include "platform/Crypto.h"
#include "platform/MappedFile.h"
#include "tests/support/TempDrive.h"

namespace korvan::delta {
namespace {

// Fills `size` bytes from a Mersenne Twister seeded with `seed`, so each run gets the same bytes
// and different seeds give files with nothing in common for the encoder to match.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// `base` with one byte in every `every` changed.
std::string Changed(std::string base, std::size_t every) {
  // Inverts bytes every/2, every/2 + every, and so on: for 1 << 20 bytes and every = 4096 that is
  // bytes 2048, 6144, … 1046528, 256 in all, while an `every` close to the size changes only the
  // one byte at every/2.
  for (std::size_t i = every / 2; i < base.size(); i += every) base[i] = static_cast<char>(~base[i]);
  return base;
}

// An empty result means Encode returned false, which is how the limit test sees a delta that was
// turned down.
std::string MakeDelta(const std::string& base, const std::string& target, std::uint64_t limit = UINT64_MAX) {
  std::string delta;
  EncodeSettings settings;
  settings.Level = 3;  // the tests need its format, not its best size
  settings.Limit = limit;
  if (!Encode(
          base, target, [&](const char* d, std::size_t n) { delta.append(d, n); }, settings))
    return {};
  return delta;
}

// Applies `delta` to `base` into memory, in pieces of `piece` bytes.
std::string Apply(const std::string& base, const std::string& delta, std::size_t piece = 4096) {
  std::string out;
  // The decoder asks for its output buffer once it knows the rebuilt size, so `out` ends up
  // exactly as long as the delta declares, and the size check below compares that with Finish.
  Decoder decoder(base, [&](std::uint64_t size) {
    out.resize(static_cast<std::size_t>(size));
    return out.data();
  });
  // The last slice is shorter, and small slices make the decoder carry fields that straddle Feed
  // calls.
  for (std::size_t at = 0; at < delta.size(); at += piece)
    decoder.Feed(delta.data() + at, std::min(piece, delta.size() - at));
  const Rebuilt rebuilt = decoder.Finish();
  EXPECT_EQ(rebuilt.Size, out.size());
  // The hash Finish reports must equal one taken separately over the bytes actually written.
  EXPECT_EQ(rebuilt.Sha256Hex, plat::crypto::ToHex(plat::crypto::Sha256(out)));
  return out;
}

TEST(Delta, RebuildsTheNewFileFromASmallDelta) {
  // v2 differs from v1 in 256 of 1,048,576 bytes, so its delta must stay under 52,428 bytes, a
  // twentieth of v2.
  const std::string v1 = RandomBytes(1 << 20, 1), v2 = Changed(v1, 4096);
  const std::string delta = MakeDelta(v1, v2);
  ASSERT_FALSE(delta.empty());
  EXPECT_LT(delta.size(), v2.size() / 20);
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{65536}, delta.size()})
    EXPECT_EQ(Apply(v1, delta, piece), v2) << "fed in pieces of " << piece;
}

TEST(Delta, TheLimitStopsADeltaNotWorthStoring) {
  const std::string v1 = RandomBytes(300000, 2), unrelated = RandomBytes(300000, 3);
  // The limit here is 150,000 bytes: a delta from v1 to unrelated random bytes must exceed it,
  // while one to v1 with 73 inverted bytes must not.
  EXPECT_TRUE(MakeDelta(v1, unrelated, unrelated.size() / 2).empty());
  EXPECT_FALSE(MakeDelta(v1, Changed(v1, 4096), unrelated.size() / 2).empty());
}

TEST(Delta, RefusesWhatItCannotRebuildExactly) {
  // `other` has v1's length but none of its content, so a delta made against v1 must be refused
  // when it is applied to `other`.
  const std::string v1 = RandomBytes(300000, 4), v2 = Changed(v1, 1000), other = RandomBytes(300000, 5);
  const std::string delta = MakeDelta(v1, v2);
  // A frame that claims 2 GiB: magic, 8-byte content size, a window of 2 GiB.
  std::string huge("\x28\xB5\x2F\xFD\xC0\x88", 6);
  // The length argument keeps the zero bytes that a constructor from a bare char pointer would
  // stop at.
  huge.append(std::string("\x00\x00\x00\x80\x00\x00\x00\x00", 8));
  const struct {
    const char* name;
    std::string base, delta;
  } cases[] = {
      {"made for other bytes", other, delta},
      {"cut short", v1, delta.substr(0, delta.size() / 2)},
      {"one byte changed inside", v1, Changed(delta, delta.size() - 7).substr(0, delta.size())},
      {"bytes after its end", v1, delta + "x"},
      {"not a delta", v1, std::string(64, 'A')},
      {"empty", v1, ""},
      {"for a file larger than any that is patched", v1, huge},
  };
  // If Feed or Finish throws, Apply's size and hash checks are skipped; only DeltaError counts as
  // refused, and any other exception fails the test.
  for (const auto& c : cases) {
    bool refused = false;
    try {
      Apply(c.base, c.delta);
    } catch (const DeltaError&) {
      refused = true;
    }
    EXPECT_TRUE(refused) << c.name;
  }
}

TEST(Delta, WritesIntoAMappedFileAndReadsAMappedBase) {
  testing::TempDrive drive;
  // v2 is 4 bytes longer than v1, so the output mapping must be sized from the delta's declared
  // size, not from the base.
  const std::string v1 = RandomBytes(400000, 6), v2 = Changed(v1, 5000) + "tail";
  drive.Put("old.bin", v1);
  const std::string delta = MakeDelta(v1, v2);
  {
    plat::fs::MappedFile base = plat::fs::MappedFile::OpenRead(drive.Path("old.bin"));
    ASSERT_EQ(base.Size(), v1.size());
    plat::fs::File file = plat::fs::File::CreateNew(drive.Path("new.bin"));
    plat::fs::MappedFile out;
    // `out` is declared before the decoder because the callback assigns it; the write mapping is
    // created only when the decoder reports the size, and the decoder then writes through the
    // pointer it gets back.
    Decoder decoder(std::string_view(base.Data(), base.Size()), [&](std::uint64_t size) {
      out = plat::fs::MappedFile::MapForWrite(file, size);
      return out.WritableData();
    });
    decoder.Feed(delta.data(), delta.size());
    EXPECT_EQ(decoder.Finish().Size, v2.size());
    // The mapping is flushed and closed before the file itself is flushed, and the block's end
    // closes every handle before the files are read back.
    out.Flush();
    out.Close();
    file.Flush();
  }
  EXPECT_EQ(drive.Get("new.bin"), v2);
  EXPECT_EQ(drive.Get("old.bin"), v1);
}

}  // namespace
}  // namespace korvan::delta
