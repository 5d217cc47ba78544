#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/FileSystem.h"
#include "platform/PendingFile.h"
#include "tests/support/TempDrive.h"

namespace fs = plat::fs;

// Until it is committed, the target keeps its old content: whatever ends the
// pending file early takes the scratch file away with it.
TEST(PendingFile, TheTargetChangesOnlyOnCommit) {
  korvan::testing::TempDrive drive;
  const std::string target = drive.Path("Controller.Txt");
  fs::WriteWholeFile(target, "old");
  {
    fs::PendingFile abandoned(target);
    EXPECT_EQ(abandoned.Path(), target + ".~kz");
    abandoned.Write("new", 3);
    EXPECT_EQ(fs::ReadWholeFile(target), "old");
  }
  EXPECT_EQ(fs::ReadWholeFile(target), "old");
  EXPECT_FALSE(fs::FileExists(target + ".~kz"));

  {
    // Moved: only the last owner removes it, once.
    std::optional<fs::PendingFile> moved;
    {
      fs::PendingFile first(target);
      first.Write("x", 1);
      moved.emplace(std::move(first));
    }
    EXPECT_TRUE(fs::FileExists(target + ".~kz"));
  }
  EXPECT_FALSE(fs::FileExists(target + ".~kz"));

  fs::PendingFile pending(target);
  pending.Write("new", 3);
  pending.Flush();
  pending.Commit();
  EXPECT_EQ(fs::ReadWholeFile(target), "new");
  EXPECT_FALSE(fs::FileExists(target + ".~kz"));
}

// A refused replace leaves the scratch file whole, to be tried again, as the
// replacer does while the old program still runs.
TEST(PendingFile, AFailedCommitKeepsTheScratchFileForAnotherTry) {
  korvan::testing::TempDrive drive;
  const std::string target = drive.Path("KorvanZentaro.exe");
  fs::WriteWholeFile(target, "old");
  ASSERT_TRUE(fs::SetAttributes(target, fs::kAttrReadOnly));
  fs::PendingFile pending(target);
  const std::string scratch = pending.Path();
  pending.Write("new", 3);
  EXPECT_THROW(pending.Commit(), plat::SystemError);
  EXPECT_EQ(fs::ReadWholeFile(scratch), "new");
  EXPECT_EQ(fs::ReadWholeFile(target), "old");
  ASSERT_TRUE(fs::SetAttributes(target, fs::kAttrNormal));
  pending.Commit();
  EXPECT_EQ(fs::ReadWholeFile(target), "new");
  EXPECT_FALSE(fs::FileExists(scratch));
}

// Released, it stays where it is for a later run, closed.
TEST(PendingFile, AReleasedFileStays) {
  korvan::testing::TempDrive drive;
  const std::string target = drive.Path("Um.dll.5");
  std::string scratch;
  {
    fs::PendingFile pending(target);
    scratch = pending.Path();
    pending.Write("half", 4);
    pending.Release();
  }
  EXPECT_EQ(fs::ReadWholeFile(scratch), "half");
  EXPECT_FALSE(fs::FileExists(target));
  // And is cleared by the next write of that target, which takes the same name.
  fs::PendingFile next(target);
  EXPECT_EQ(next.Path(), scratch);
  EXPECT_EQ(fs::FileSizeOf(scratch), 0);
}
