#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "launcher/UpdateServices.h"
#include "launcher/state/ResumeRecord.h"
#include "platform/FileSystem.h"
#include "tests/support/TempDrive.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = plat::fs;
using korvan::launcher::InstallationFiles;

// A run killed mid-download leaves its scratch file; a later run that does not
// reach the row clears it, also where the target's name leaves no room for the
// scratch suffix and the platform gives the scratch file a short name.
TEST(InstallationFiles, ClearsWhatAKilledDownloadLeftWhateverItsScratchName) {
  korvan::testing::TempDrive drive;
  const std::string folder = drive.Path("Dll");
  ASSERT_TRUE(fs::ForceDirectories(folder));
#ifdef _WIN32
  const std::size_t longest = std::min<std::size_t>(255, 259 - (folder.size() + 1));  // under MAX_PATH
#else
  const std::size_t longest = 255;  // a name's own limit
#endif
  // "<name>.5" fits; with ".~kz" it is too long.
  const std::string tight = std::string(longest - 1 - 6, 'b') + ".dll";
  for (const std::string& name : {std::string("Um.dll"), tight}) {
    const std::string target = folder + "\\" + name;
    std::string left;
    {
      InstallationFiles killed;
      auto scratch = killed.OpenScratch(target, 5, "Um.dll");
      scratch.File->Write("half", 4);
      scratch.File->Close();  // and then killed: no record, the file stays
      left = scratch.Path;
    }
    ASSERT_TRUE(fs::FileExists(left)) << name.size();
    InstallationFiles next;
    next.ClearScratch(target, 5);
    EXPECT_FALSE(fs::FileExists(left)) << name.size();
  }
}

// What a killed run kept is resumed with the object's checksums; what is found
// on disk in its place is trusted only as a plain file and a well-formed record.
TEST(InstallationFiles, ResumesOnlyWhatItsRecordVouchesFor) {
  korvan::testing::TempDrive drive;
  const std::string folder = drive.Path("Dll");
  ASSERT_TRUE(fs::ForceDirectories(folder));
  const std::string target = folder + "\\Um.dll";
  const std::string scratchName = target + ".5.~kz", recordName = target + ".5.~kr";
  const korvan::state::ResumeRecord kept{"Um.dll", "\"e1-2\"", 4, {{"x-amz-checksum-crc32c", "yZRlqg=="}}};
  {
    InstallationFiles killed;
    auto scratch = killed.OpenScratch(target, 5, "Um.dll");
    scratch.File->Write("half", 4);
    EXPECT_TRUE(killed.KeepScratch(scratch, kept));
    scratch.File->Close();
  }
  {
    InstallationFiles next;
    auto scratch = next.OpenScratch(target, 5, "Um.dll");
    EXPECT_EQ(scratch.Kept.Bytes, 4u);
    EXPECT_EQ(scratch.Kept.ETag, kept.ETag);
    EXPECT_EQ(scratch.Kept.Checksums, kept.Checksums);
    scratch.File->Close();
  }
  // An ETag that is not one goes into no request: fetched from zero.
  fs::WriteFileAtomic(recordName, "korvan-resume 2\nUm.dll\n\"e1\"\r\nX-Other: 1\n4\n");
  {
    InstallationFiles next;
    auto scratch = next.OpenScratch(target, 5, "Um.dll");
    EXPECT_EQ(scratch.Kept.Bytes, 0u);
    scratch.File->Close();
  }
#ifndef _WIN32
  // A link in the scratch file's place is not followed: what it points to is
  // neither cut nor written.
  const std::string victim = folder + "\\Vitima.txt";
  fs::WriteFileAtomic(victim, "keep me whole");
  fs::DeleteFile(scratchName);
  ASSERT_EQ(symlink(drive.HostOf(victim).c_str(), drive.HostOf(scratchName).c_str()), 0);
  ASSERT_TRUE(korvan::state::WriteResumeRecord(recordName, kept));
  {
    InstallationFiles next;
    auto scratch = next.OpenScratch(target, 5, "Um.dll");
    EXPECT_EQ(scratch.Kept.Bytes, 0u);
    scratch.File->Close();
  }
  EXPECT_EQ(fs::ReadWholeFile(victim), "keep me whole");
#endif
}
