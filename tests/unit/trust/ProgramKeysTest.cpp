// The key block a program carries, read back out of bytes and out of a real
// program file, and the hand-off rule built on it.
#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#include "shared/trust/ProgramKeys.h"

namespace {

using korvan::trust::KeysBlock;
using korvan::trust::KeysIn;
using korvan::trust::ProgramKeys;
using korvan::trust::WhyNotHandOver;

const std::string kA = "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEaaaa",
                  kB = "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEbbbb==";

struct BlockCase {
  const char* what;
  std::string bytes;
  bool marked;
  std::vector<std::string> keys;
};

TEST(ProgramKeys, BlockFoundInProgramBytes) {
  const std::string mark(korvan::trust::kBlockMark);
  const std::string before("MZ\x90\0\x03\0code", 10), after("\0more code", 10);
  const BlockCase cases[] = {
      {"no block", before + after, false, {}},
      {"the mark alone, as a reader's own text holds it",
       before + mark + std::string(1, '\0') + after,
       false,
       {}},
      {"a block cut short by the end of the file", before + mark + kA, false, {}},
      {"a block naming no key", before + KeysBlock({}) + after, true, {}},
      {"the build's form with both keys empty", before + mark + ",]" + after, true, {}},
      {"one key", before + KeysBlock({kA}) + after, true, {kA}},
      {"the second key alone", before + mark + "," + kB + "]" + after, true, {kB}},
      {"two keys", before + KeysBlock({kA, kB}) + after, true, {kA, kB}},
      {"the mark alone, then the block", before + mark + '\0' + KeysBlock({kA}) + after, true, {kA}},
      {"the same block twice", KeysBlock({kA}) + before + KeysBlock({kA}), true, {kA}},
      {"two blocks that differ", KeysBlock({kA}) + before + KeysBlock({kB}), false, {}},
  };
  for (const BlockCase& c : cases) {
    const ProgramKeys found = KeysIn(c.bytes);
    EXPECT_EQ(found.Marked, c.marked) << c.what;
    EXPECT_EQ(found.Keys, c.keys) << c.what;
  }
}

TEST(ProgramKeys, LauncherTrustingKeysHandsOverOnlyToOneSharingAKey) {
  struct Case {
    const char* what;
    std::vector<std::string> ours;
    ProgramKeys theirs;
    bool handsOver;
  } cases[] = {
      {"no key here: anything, as before signing", {}, {false, {}}, true},
      {"no key here, none there", {}, {true, {}}, true},
      {"a key here, no block there", {kA}, {false, {}}, false},
      {"a key here, a block of none there", {kA}, {true, {}}, false},
      {"a key here, another there", {kA}, {true, {kB}}, false},
      {"a key here, it among others there", {kA}, {true, {kB, kA}}, true},
      {"two here, the second there", {kA, kB}, {true, {kB}}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(WhyNotHandOver(c.ours, c.theirs).empty(), c.handsOver) << c.what;
}

// The block survives the compiler and the linker of this target: the test
// program's own file carries it, and it says what the build compiled in.
TEST(ProgramKeys, ProgramFileCarriesTheBuildsBlock) {
  const ProgramKeys own = korvan::trust::KeysInProgram(plat::fs::ExecutablePath());
  EXPECT_TRUE(own.Marked);
  EXPECT_EQ(own.Keys, korvan::trust::CompiledInKeys());
}

}  // namespace
