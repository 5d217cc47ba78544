// The tree our reader unpacks (names and bytes) equals the one Info-ZIP unzip
// unpacks, for archives written by Python's zipfile and Info-ZIP zip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "launcher/extraction/ZipReader.h"
#include "platform/FileSystem.h"
#include "tests/support/TempDrive.h"

namespace korvan::extraction {
namespace {

namespace fs = std::filesystem;
using korvan::testing::TempDrive;
using korvan::testing::Tree;

// Returns std::system's status. The callers require 0.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// Single quotes keep spaces in the path intact for the shell.
std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// A tree of files of many sizes and kinds, the same on every run.
const char* kMakeTree = R"PY(
import os, random, sys
root = sys.argv[1]
rnd = random.Random(2024)
words = [b"alpha", b"beta", b"gamma", b"delta", b"\n", b"epsilon", b"zeta"]
folders = ["", "lib", "lib/x64", "res/img", "res/text", "empty-later"]
for f in folders:
    os.makedirs(os.path.join(root, f), exist_ok=True)
for i in range(60):
    size = rnd.choice([0, 1, 17, 1000, 61439, 61440, 61441, 70000, 200000])
    if rnd.random() < 0.5:
        data = b"".join(rnd.choice(words) for _ in range(size // 5 + 1))[:size]
    else:
        data = bytes(rnd.getrandbits(8) for _ in range(size))
    folder = rnd.choice(folders[:-1])
    with open(os.path.join(root, folder, "file%02d.%s" % (i, rnd.choice(["dll", "txt", "bin"]))), "wb") as fh:
        fh.write(data)
)PY";

// Adds a directory entry for each folder, walks in sorted order, and uses stored or deflated
// according to the third argument. It then adds one entry with a non-ASCII name that is not in the
// tree, so name decoding is compared too.
const char* kPythonZip = R"PY(
import os, sys, zipfile
root, out, mode = sys.argv[1], sys.argv[2], sys.argv[3]
method = zipfile.ZIP_STORED if mode == "stored" else zipfile.ZIP_DEFLATED
with zipfile.ZipFile(out, "w", method) as z:
    for dirpath, dirs, files in sorted(os.walk(root)):
        rel = os.path.relpath(dirpath, root)
        if rel != ".":
            z.write(dirpath, rel + "/")
        for f in sorted(files):
            z.write(os.path.join(dirpath, f), os.path.join(rel, f) if rel != "." else f)
    z.writestr("nomes/a\u00e7\u00e3o-\u00fcber.txt", "UTF-8 name\n")
)PY";

class AgainstUnzip : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips the test, rather than failing it, when a host tool is absent.
    for (const char* tool : {"/usr/bin/python3", "/usr/bin/zip", "/usr/bin/unzip"})
      if (!fs::exists(tool)) GTEST_SKIP() << tool << " is missing";
    work = scratch.Host();
    std::ofstream(work / "tree.py") << kMakeTree;
    std::ofstream(work / "pyzip.py") << kPythonZip;
    // The tree script is seeded, so each run compares against the same files.
    ASSERT_EQ(Shell("/usr/bin/python3 " + Quote(work / "tree.py") + " " + Quote(work / "tree")), 0);
  }

  // Unpacks `archive` (a host file) with both, and compares the trees.
  void Compare(const fs::path& archive) {
    const std::string name = archive.stem().string();
    // The reader runs on the drive-style path inside scratch, while unzip writes under work. Both
    // land in the same host folder, because work is scratch's host side.
    const std::string ours = scratch.Path("ours-" + name) + "\\";
    plat::fs::ForceDirectories(ours);
    fs::copy_file(archive, TempDrive::HostOf(ours + "pkg.zip"));
    // Removes the copied archive after extraction, so that pkg.zip is not counted in Tree(ours).
    ExtractAll(ours + "pkg.zip", DestinationFolderOf(ours + "pkg.zip"));
    fs::remove(TempDrive::HostOf(ours + "pkg.zip"));
    const fs::path theirs = work / ("unzip-" + name);
    ASSERT_EQ(Shell("/usr/bin/unzip -o -q " + Quote(archive) + " -d " + Quote(theirs)), 0);
    const auto expected = Tree(scratch.Path("unzip-" + name));
    // At least three entries, so an unzip that wrote nothing cannot match an empty extraction.
    EXPECT_GE(expected.size(), 3u);
    EXPECT_EQ(Tree(ours), expected) << archive;
  }

  TempDrive scratch;
  fs::path work;
};

TEST_F(AgainstUnzip, PythonDeflatedAndStored) {
  for (const char* mode : {"deflated", "stored"}) {
    const fs::path zip = work / (std::string("python-") + mode + ".zip");
    ASSERT_EQ(Shell("/usr/bin/python3 " + Quote(work / "pyzip.py") + " " + Quote(work / "tree") + " " +
                    Quote(zip) + " " + mode),
              0);
    Compare(zip);
  }
}

TEST_F(AgainstUnzip, InfoZipFileAndPipe) {
  const fs::path file = work / "infozip.zip";
  const fs::path piped = work / "infozip-piped.zip";
  // With -n .bin the .bin files are stored and the rest deflated, so one archive mixes both
  // methods.
  ASSERT_EQ(Shell("cd " + Quote(work / "tree") + " && /usr/bin/zip -q -r -n .bin " + Quote(file) + " ."), 0);
  // Writing to stdout means zip cannot seek back, and the piped archive is laid out differently
  // from the file one.
  ASSERT_EQ(Shell("cd " + Quote(work / "tree") + " && /usr/bin/zip -q -r - . | cat > " + Quote(piped)), 0);
  Compare(file);
  Compare(piped);
}

TEST_F(AgainstUnzip, CarriedFixturesWithStreamedEntries) {
  for (const char* f : {"python-streamed.zip", "infozip-tree.zip", "infozip-streamed.zip"}) {
    const fs::path zip = work / f;
    // The bundled archives are copied into work first, so Compare's stem-based folder names stay
    // apart.
    fs::copy_file(fs::path(KORVAN_FIXTURE_DIR) / f, zip);
    Compare(zip);
  }
}

}  // namespace
}  // namespace korvan::extraction
