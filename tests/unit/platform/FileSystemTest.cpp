#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "platform/FileSystem.h"
#ifndef _WIN32
#include "platform/posix/DriveMapping.h"
#endif

namespace fs = plat::fs;

namespace {
// A fresh folder for each test: a mapped drive of its own on POSIX, a folder
// under the current one on Windows.
std::string FreshBase(const std::string& name) {
#ifndef _WIN32
  char tmpl[] = "/tmp/korvan-fs-XXXXXX";
  setenv("KORVAN_DRIVE_C", mkdtemp(tmpl), 1);
  return "C:\\" + name;
#else
  return std::filesystem::temp_directory_path().string() + "\\korvan-fs-" + name + "-" +
         std::to_string(std::random_device{}());  // not rand(): its first value is the same every run
#endif
}
}  // namespace

TEST(FileSystem, FindsExistingNamesWhateverTheirLetterCase) {
  const std::string base = FreshBase("Korvan");
  ASSERT_TRUE(fs::ForceDirectories(base + "\\Bin\\Client"));
  fs::WriteWholeFile(base + "\\Bin\\Client\\Korvan.exe", "x");
  EXPECT_TRUE(fs::DirectoryExists(base + "\\BIN\\CLIENT"));
  EXPECT_TRUE(fs::FileExists(base + "/bin/client/KORVAN.EXE"));
  EXPECT_FALSE(fs::FileExists(base + "\\Bin\\Client"));  // a folder is not a file
  EXPECT_FALSE(fs::DirectoryExists(base + "\\Bin\\Client\\Korvan.exe"));
  // A new name inside an existing folder keeps the case given.
  fs::WriteWholeFile(base + "\\BIN\\client\\New.TXT", "y");
  EXPECT_EQ(fs::ReadWholeFile(base + "\\Bin\\Client\\new.txt"), "y");
}

TEST(FileSystem, ForceDirectoriesRefusesAnEmptyPathAndReportsAFileInTheWay) {
  const std::string base = FreshBase("K");
  EXPECT_THROW(fs::ForceDirectories(""), plat::Exception);
  ASSERT_TRUE(fs::ForceDirectories(base));
  fs::WriteWholeFile(base + "\\Logs", "a file, not a folder");
  EXPECT_FALSE(fs::ForceDirectories(base + "\\Logs"));
  EXPECT_FALSE(fs::ForceDirectories(base + "\\Logs\\Sub"));
  EXPECT_TRUE(fs::FileExists(base + "\\Logs"));
}

TEST(FileSystem, AtomicWriteReplacesWholeAndRespectsReadOnly) {
  const std::string base = FreshBase("A");
  ASSERT_TRUE(fs::ForceDirectories(base));
  const std::string mark = base + "\\Controller.Txt";
  fs::WriteFileAtomic(mark, "41\r\n");
  fs::WriteFileAtomic(mark, "42\r\n");
  EXPECT_EQ(fs::ReadWholeFile(mark), "42\r\n");

  ASSERT_TRUE(fs::SetAttributes(mark, fs::kAttrReadOnly));
  EXPECT_THROW(fs::WriteFileAtomic(mark, "43\r\n"), plat::SystemError);
  EXPECT_FALSE(fs::DeleteFile(mark));  // Windows keeps read-only files, also for administrators
  EXPECT_EQ(fs::ReadWholeFile(mark), "42\r\n");
  ASSERT_TRUE(fs::SetAttributes(mark, fs::kAttrNormal));
  EXPECT_TRUE(fs::DeleteFile(mark));
  EXPECT_FALSE(fs::FileExists(mark));
}

// A write cut short leaves its scratch file; the next write of the same file
// clears it instead of adding another.
TEST(FileSystem, AtomicWriteClearsWhatAnInterruptedOneLeft) {
  const std::string base = FreshBase("S");
  ASSERT_TRUE(fs::ForceDirectories(base));
  const std::string mark = base + "\\Controller.Txt";
  fs::WriteWholeFile(mark + ".~kz", "4");  // as a kill after the first byte leaves it
  EXPECT_EQ(fs::ScratchNameFor(mark), mark + ".~kz");
  EXPECT_FALSE(fs::FileExists(mark + ".~kz"));
  fs::WriteWholeFile(mark + ".~kz", "4");
  fs::WriteFileAtomic(mark, "42\r\n");
  EXPECT_EQ(fs::ReadWholeFile(mark), "42\r\n");
  EXPECT_FALSE(fs::FileExists(mark + ".~kz"));
#ifdef _WIN32
  {
    // One held open elsewhere cannot be cleared: a fresh name is taken.
    fs::WriteWholeFile(mark + ".~kz", "4");
    fs::File held = fs::File::OpenRead(mark + ".~kz");
    const std::string other = fs::ScratchNameFor(mark);
    EXPECT_NE(other, mark + ".~kz");
    EXPECT_FALSE(fs::FileExists(other));
    fs::WriteFileAtomic(mark, "43\r\n");
    EXPECT_EQ(fs::ReadWholeFile(mark), "43\r\n");
  }
  fs::DeleteFile(mark + ".~kz");
#endif
  // A folder in its place is not cleared either: a fresh name is taken, and the folder stays.
  ASSERT_TRUE(fs::ForceDirectories(mark + ".~kz"));
  const std::string fresh = fs::ScratchNameFor(mark);
  EXPECT_NE(fresh, mark + ".~kz");
  EXPECT_EQ(fresh.substr(0, fresh.find_last_of('\\') + 4), fs::ExpandFileName(base) + "\\~kz");
  EXPECT_EQ(fs::GetAttributes(fresh), 0xFFFFFFFFu);
  fs::WriteFileAtomic(mark, "44\r\n");
  EXPECT_EQ(fs::ReadWholeFile(mark), "44\r\n");
  EXPECT_TRUE(fs::DirectoryExists(mark + ".~kz"));
}

// A target whose name leaves no room for the suffix still gets a scratch
// file: a short name beside it, its own and the same in every run, so that
// the next write of that target clears what a killed one left.
TEST(FileSystem, ATooLongScratchNameFallsBackToAShortOneOfItsOwn) {
  const std::string base = FreshBase("L");
  ASSERT_TRUE(fs::ForceDirectories(base));
  const std::string fits = base + "\\" + std::string(100, 'a') + ".dll";
  EXPECT_EQ(fs::ScratchNameFor(fits), fits + ".~kz");
  const std::string target = base + "\\" + std::string(248, 'b') + ".dll";  // 252 characters
  const std::string scratch = fs::ScratchNameFor(target);
  EXPECT_NE(scratch, target + ".~kz");
  EXPECT_EQ(scratch.substr(0, scratch.find_last_of('\\')), fs::ExpandFileName(base));
  EXPECT_EQ(scratch.substr(scratch.size() - 4), ".~kz");
  fs::File::CreateNew(scratch).Write("x", 1);
  EXPECT_EQ(fs::ReadWholeFile(scratch), "x");
  EXPECT_EQ(fs::FixedScratchNameOf(target), scratch);
  EXPECT_EQ(fs::ScratchNameFor(target), scratch);
  EXPECT_FALSE(fs::FileExists(scratch));
  const std::string other = base + "\\" + std::string(248, 'c') + ".dll";
  EXPECT_NE(fs::ScratchNameFor(other), scratch);
}

TEST(FileSystem, ReadingAMissingFileRaisesWithTheSystemText) {
  const std::string base = FreshBase("M");
  try {
    fs::ReadWholeFile(base + "\\missing.txt");
    FAIL() << "no error";
  } catch (const plat::SystemError& e) {
    EXPECT_FALSE(e.SystemText().empty());
    EXPECT_NE(std::string(e.what()).find("missing.txt"), std::string::npos);
  }
}

#ifndef _WIN32
TEST(FileSystem, MapsDrivesToFoldersAndBack) {
  setenv("KORVAN_DRIVE_D", "/tmp", 1);
  EXPECT_EQ(fs::HostPath("D:\\"), "/tmp");
  EXPECT_EQ(fs::WindowsPath("/tmp/a/b"), "D:\\a\\b");
  unsetenv("KORVAN_DRIVE_Q");
  EXPECT_FALSE(fs::DriveExists('Q'));
  EXPECT_THROW(fs::HostPath("Q:\\x"), plat::Exception);
  EXPECT_EQ(fs::ExpandFileName("C:\\a\\.\\b\\..\\c"), "C:\\a\\c");
}
#endif

TEST(FileSystem, FolderFindsNamesInAnyCaseAndFollowsItsOwnChanges) {
  const std::string base = FreshBase("F");
  ASSERT_TRUE(fs::ForceDirectories(base + "\\Sub"));
  fs::WriteWholeFile(base + "\\Sub\\A.TXT", "old");
  fs::Folder folder(fs::ExpandFileName(base + "\\sub"));

  // An existing name in another letter case is the one replaced, not a twin made.
  {
    fs::File f = folder.CreateNew("new.tmp");
    f.Write("new", 3);
  }
  folder.ReplaceFile("new.tmp", "a.txt");
  EXPECT_EQ(fs::ReadWholeFile(base + "\\Sub\\A.TXT"), "new");
  EXPECT_FALSE(fs::FileExists(base + "\\Sub\\new.tmp"));

  // A name it made is known to it at once; one it deleted is gone for it too.
  { fs::File f = folder.CreateNew("B.dat"); }
  EXPECT_NE(folder.GetAttributes("b.DAT"), 0xFFFFFFFFu);
  EXPECT_THROW(folder.CreateNew("b.dat"), plat::SystemError);  // exists, whatever the case
  EXPECT_TRUE(folder.DeleteFile("b.dat"));
  EXPECT_EQ(folder.GetAttributes("B.dat"), 0xFFFFFFFFu);
  EXPECT_FALSE(fs::FileExists(base + "\\Sub\\B.dat"));
}

// An unpacked archive's files are made durable together: more of them than
// one batch flushes at once are all in place, bytes and all, once committed,
// in every folder the batch was told of.
TEST(DurableBatch, EveryFileAddedIsInPlaceAfterCommit) {
  const std::string base = FreshBase("D");
  ASSERT_TRUE(fs::ForceDirectories(base + "\\One") && fs::ForceDirectories(base + "\\Two"));
  fs::Folder one(fs::ExpandFileName(base + "\\One")), two(fs::ExpandFileName(base + "\\Two"));
  fs::DurableBatch batch;
  batch.AddFolder(one);
  batch.AddFolder(two);
  constexpr int kFiles = 2500;
  for (int i = 0; i < kFiles; ++i) {
    fs::File f = (i % 2 ? two : one).CreateNew("f" + std::to_string(i));
    const std::string bytes = "file " + std::to_string(i);
    f.Write(bytes.data(), bytes.size());
    batch.AddFile(f);
  }
  batch.Commit();
  batch.Commit();  // nothing new: nothing to do
  for (int i = 0; i < kFiles; i += 97)
    EXPECT_EQ(fs::ReadWholeFile((i % 2 ? two : one).PathOf("f" + std::to_string(i))),
              "file " + std::to_string(i));
  EXPECT_EQ(fs::ReadWholeFile(two.PathOf("f" + std::to_string(kFiles - 1))),
            "file " + std::to_string(kFiles - 1));
}

// A file the batch has yet to flush is closed by its writer and then moved
// over its target or removed, as an unpack does with a scratch file, before
// the batch is committed, or with no commit at all.
TEST(DurableBatch, AFileItHoldsCanBeReplacedOrDeletedAtOnce) {
  const std::string base = FreshBase("H");
  ASSERT_TRUE(fs::ForceDirectories(base));
  fs::Folder folder(fs::ExpandFileName(base));
  fs::WriteWholeFile(folder.PathOf("target.txt"), "old");
  auto written = [&folder](fs::DurableBatch& batch, const std::string& name, const std::string& bytes) {
    fs::File f = folder.CreateNew(name);
    f.Write(bytes.data(), bytes.size());
    batch.AddFile(f);
  };
  {
    fs::DurableBatch batch;
    batch.AddFolder(folder);
    written(batch, "scratch.~kz", "new");
    folder.ReplaceFile("scratch.~kz", "target.txt");
    written(batch, "dropped.~kz", "x");
    EXPECT_TRUE(folder.DeleteFile("dropped.~kz"));
    written(batch, "path.~kz", "by path");
    fs::ReplaceFile(folder.PathOf("path.~kz"), folder.PathOf("other.txt"));
    batch.Commit();
  }
  EXPECT_EQ(fs::ReadWholeFile(folder.PathOf("target.txt")), "new");
  EXPECT_EQ(fs::ReadWholeFile(folder.PathOf("other.txt")), "by path");
  EXPECT_FALSE(fs::FileExists(folder.PathOf("scratch.~kz")));
  EXPECT_FALSE(fs::FileExists(folder.PathOf("dropped.~kz")));

  // A batch that goes uncommitted lets go of its files all the same.
  {
    fs::DurableBatch batch;
    written(batch, "left.~kz", "y");
  }
  EXPECT_TRUE(fs::DeleteFile(folder.PathOf("left.~kz")));
  EXPECT_FALSE(fs::FileExists(folder.PathOf("left.~kz")));
}
