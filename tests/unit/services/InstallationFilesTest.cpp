#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "UpdateServices.h"
#include "platform/FileSystem.h"
#include "support/TempDrive.h"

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
