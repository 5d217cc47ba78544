// The state files on disk: the high-water mark, the pass code, the launcher's
// folders and the logo file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher/state/Folders.h"
#include "launcher/state/Mark.h"
#include "launcher/state/PassCode.h"
#include "launcher/state/Publications.h"
#include "platform/Error.h"
#include "tests/support/TempDrive.h"

namespace {

using namespace korvan::state;
using korvan::testing::TempDrive;
using namespace std::string_literals;

// The mark's path below the test root, in the backslash form that TempDrive's Path and Host take.
constexpr std::string_view kMark = "\\Korvan\\Temp\\Controller.Txt";

// Counts only the entries directly in folder, not those below it. It shows that no file is left
// beside the mark once it has been replaced.
std::size_t EntriesIn(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

struct MarkCase {
  const char* name;
  std::string before;
  std::int32_t mark;
  std::string after;
};

// Each case starts a fresh drive holding before. The read must return mark and leave the file
// holding after. A first line that does not read as a number gives 0 and rewrites the file as
// "0\r\n": a trailing blank, text first, or 2147483648, which is one past 2147483647. A good mark
// keeps its encoding mark, leading blanks and later lines, and only gains CR LF breaks. "$2A" is
// read as hexadecimal 2A, which is 42.
TEST(HighWaterMark, ReadNormaliseWriteBack) {
  const MarkCase cases[] = {
      {"leading blanks kept", "  42\r\n", 42, "  42\r\n"},
      {"trailing blank", "42 \r\n", 0, "0\r\n"},
      {"two lines written back", "42\r\n7\r\n", 42, "42\r\n7\r\n"},
      {"line breaks become CR LF", "42\n7", 42, "42\r\n7\r\n"},
      {"no line break", "42", 42, "42\r\n"},
      {"zero bytes", "", 0, "0\r\n"},
      {"only CR LF", "\r\n", 0, "0\r\n"},
      {"text", "abc\r\n42\r\n", 0, "0\r\n"},
      {"negative", "-3\r\n", -3, "-3\r\n"},
      {"hexadecimal", "$2A\r\n", 42, "$2A\r\n"},
      {"out of range", "2147483648\r\n", 0, "0\r\n"},
      {"NUL ends the text",
       "42\r\n\0"
       "7\r\n"s,
       42, "42\r\n"},
      {"UTF-8 mark kept",
       "\xEF\xBB\xBF"
       "42\r\n",
       42,
       "\xEF\xBB\xBF"
       "42\r\n"},
      {"UTF-16 LE kept",
       "\xFF\xFE"
       "4\0"
       "2\0\n\0"s,
       42,
       "\xFF\xFE"
       "4\0"
       "2\0\r\0\n\0"s},
      {"UTF-16 BE kept",
       "\xFE\xFF\0"
       "9\0\r"s,
       9,
       "\xFE\xFF\0"
       "9\0\r\0\n"s},
      {"UTF-16 not a number",
       "\xFF\xFE"
       "x\0"s,
       0, "0\r\n"},
  };
  for (const MarkCase& c : cases) {
    // A new drive for each case, so one case's file cannot carry into the next.
    TempDrive root;
    root.Put(kMark, c.before);
    EXPECT_EQ(ReadAndNormaliseMark(root.Path(kMark)), c.mark) << c.name;
    EXPECT_EQ(root.Get(kMark), c.after) << c.name;
    // Replaced through a file beside it, which is gone afterwards.
    EXPECT_EQ(EntriesIn(root.Host("\\Korvan\\Temp")), 1u) << c.name;
  }
}

// With the folder present and no file, the read yields 0 and also writes "0\r\n", so the file
// exists afterwards.
TEST(HighWaterMark, MissingFileIsCreatedAsZero) {
  TempDrive root;
  std::filesystem::create_directories(root.Host("\\Korvan\\Temp"));
  EXPECT_EQ(ReadAndNormaliseMark(root.Path(kMark)), 0);
  EXPECT_EQ(root.Get(kMark), "0\r\n");
}

// The file is read as UTF-8 with two lines. WriteMark then replaces it with the value alone as one
// plain line, dropping the encoding mark and the second line. INT32_MIN gives the longest text, 11
// characters, and must read back unchanged.
TEST(HighWaterMark, WriteMarkIsOnePlainAnsiLine) {
  TempDrive root;
  root.Put(kMark,
           "\xEF\xBB\xBF"
           "41\r\n7\r\n");
  EXPECT_EQ(ReadAndNormaliseMark(root.Path(kMark)), 41);
  WriteMark(root.Path(kMark), 42);
  EXPECT_EQ(root.Get(kMark), "42\r\n");
  WriteMark(root.Path(kMark), INT32_MIN);
  EXPECT_EQ(root.Get(kMark), "-2147483648\r\n");
  EXPECT_EQ(ReadAndNormaliseMark(root.Path(kMark)), INT32_MIN);
  // Only the mark itself remains, so neither write leaves a file beside it.
  EXPECT_EQ(EntriesIn(root.Host("\\Korvan\\Temp")), 1u);
}

// Every failure here is raised as plat::Exception, and whatever was on disk before is left as it
// was.
TEST(HighWaterMark, FailuresRaiseAndLeaveTheFileAlone) {
  TempDrive root;
  // No folder to write into.
  EXPECT_THROW(ReadAndNormaliseMark(root.Path(kMark)), plat::Exception);
  EXPECT_THROW(WriteMark(root.Path(kMark), 5), plat::Exception);
  // With the folder missing, neither the failed read nor the failed write leaves a file.
  EXPECT_FALSE(std::filesystem::exists(root.Host(kMark)));
  // A read-only mark can be read but not written back.
  root.Put(kMark, "42\n");
  // Takes away write permission for owner, group and others. The read below still throws, because
  // it writes the mark back.
  std::filesystem::permissions(root.Host(kMark),
                               std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  EXPECT_THROW(ReadAndNormaliseMark(root.Path(kMark)), plat::Exception);
  EXPECT_THROW(WriteMark(root.Path(kMark), 43), plat::Exception);
  // Neither failed attempt changed the content.
  EXPECT_EQ(root.Get(kMark), "42\n");
  // A folder in the mark's place.
  TempDrive other;
  // A folder sits at the mark's path. The read throws, and the folder is neither removed nor
  // replaced.
  std::filesystem::create_directories(other.Host(kMark));
  EXPECT_THROW(ReadAndNormaliseMark(other.Path(kMark)), plat::Exception);
  EXPECT_TRUE(std::filesystem::is_directory(other.Host(kMark)));
}

// ReadPassCode returns the first line exactly as it stands, blanks included. "\n\nABC" gives an
// empty code even though a later line has text. A leading UTF-8 mark is dropped, and bytes without
// one are converted from the ANSI code page to UTF-8.
TEST(PassCode, FirstLineAsItStands) {
  constexpr std::string_view kFile = "\\Korvan\\Temp\\UltimoPassCode.txt";
  const std::pair<std::string, std::string> cases[] = {
      {" ABC-123 \r\nsecond\r\n", " ABC-123 "},
      {"ABC", "ABC"},
      {"\r\n", ""},
      {"\n\nABC", ""},
      {"\xEF\xBB\xBF"
       "C\xC3\xB3"
       "d\r\n",
       "C\xC3\xB3"
       "d"},
      {"C\xF3"
       "d\r\n",
       "C\xC3\xB3"
       "d"},
  };
  for (const auto& [bytes, expected] : cases) {
    TempDrive root;
    root.Put(kFile, bytes);
    EXPECT_EQ(ReadPassCode(root.Path(kFile)), expected) << bytes;
    EXPECT_EQ(root.Get(kFile), bytes);  // only read
  }
  // A missing file gives an empty code, not an error.
  TempDrive root;
  EXPECT_EQ(ReadPassCode(root.Path(kFile)), "");
  // Zero bytes, a NUL before any text, and a UTF-8 mark with nothing after it all leave no first
  // line at all. Unlike "\r\n", which is one empty line, each of these is an error, and the
  // message must name the file.
  for (const std::string& empty : {""s, "\0ABC\r\n"s, "\xEF\xBB\xBF"s}) {
    root.Put(kFile, empty);
    try {
      ReadPassCode(root.Path(kFile));
      ADD_FAILURE() << "no error for a file with no line";
    } catch (const plat::Exception& e) {
      EXPECT_NE(std::string(e.what()).find("UltimoPassCode.txt"), std::string::npos) << e.what();
    }
  }
}

// Starts from an empty root. The snapshot's size of 5 shows that only these five folders were
// made, with no file or extra folder.
TEST(InstallationFolders, MadeFromNothing) {
  TempDrive root;
  EnsureInstallationFolders(root.Path("\\Korvan"));
  for (const char* sub : {"\\Korvan", "\\Korvan\\Bin", "\\Korvan\\Bin\\Client", "\\Korvan\\Bin\\Client\\Dll",
                          "\\Korvan\\Temp"}) {
    EXPECT_TRUE(std::filesystem::is_directory(root.Host(sub))) << sub;
  }
  EXPECT_EQ(root.Snapshot().size(), 5u);
}

// A second call over existing folders and a mark file must leave the whole snapshot unchanged. The
// Tick between the two calls lets a rewrite show up as a changed entry.
TEST(InstallationFolders, NothingChangesWhenPresent) {
  TempDrive root;
  EnsureInstallationFolders(root.Path("\\Korvan"));
  root.Put("\\Korvan\\Temp\\Controller.Txt", "42\r\n");
  const auto before = root.Snapshot();
  TempDrive::Tick();
  EnsureInstallationFolders(root.Path("\\Korvan"));
  EXPECT_EQ(root.Snapshot(), before);
}

// A regular file named Bin blocks that branch: it stays a file, nothing is made below it and no
// error is raised. Temp is still created.
TEST(InstallationFolders, FileInTheWayIsPassedOver) {
  TempDrive root;
  root.Put("\\Korvan\\Bin", "not a folder");
  EnsureInstallationFolders(root.Path("\\Korvan"));
  EXPECT_TRUE(std::filesystem::is_regular_file(root.Host("\\Korvan\\Bin")));
  EXPECT_FALSE(std::filesystem::exists(root.Host("\\Korvan\\Bin\\Client")));
  EXPECT_TRUE(std::filesystem::is_directory(root.Host("\\Korvan\\Temp")));
}

#ifndef _WIN32
// POSIX only. Existing folders in another letter case are reused for the C:\Korvan paths: the
// missing Dll and Temp folders are made inside them, and no folder spelled exactly Korvan appears.
TEST(InstallationFolders, ExistingNamesFoundWhateverTheirCase) {
  TempDrive root;
  std::filesystem::create_directories(root.Host("\\KORVAN\\bin\\CLIENT"));
  EnsureInstallationFolders("C:\\Korvan");
  EXPECT_TRUE(std::filesystem::is_directory(root.Host("\\KORVAN\\bin\\CLIENT\\Dll")));
  EXPECT_TRUE(std::filesystem::is_directory(root.Host("\\KORVAN\\Temp")));
  EXPECT_FALSE(std::filesystem::exists(root.Host("\\Korvan")));
}
#endif

}  // namespace

// When each signed file in place was published: one line per path, found
// whatever its letter case, and one per storage key, found only as written;
// replaced whole, and nothing when it cannot be read.
TEST(Publications, OneTimePerPathAndPerKeyKeptAcrossRuns) {
  TempDrive drive;
  const std::string file = drive.Path("\\Korvan\\Temp\\Publicacoes.Txt");
  EXPECT_EQ(PublishedAt(file, "C:\\Korvan\\Bin\\A.dll"), "");  // no folder, no file yet
  std::filesystem::create_directories(drive.Host("Korvan\\Temp"));

  // The third write names A.dll in other letters, so it replaces the first path line instead of
  // adding a new one. Its key a.DLL differs in case from A.dll, so both key lines remain. The
  // second write passes an empty key and records no key line.
  RecordPublished(file, {"C:\\Korvan\\Bin\\A.dll"}, "A.dll", "2026-12-01T00:00:00Z");
  RecordPublished(file, {"C:\\Korvan\\Bin\\Relatórios\\B.dll"}, "", "2026-12-02T00:00:00Z");
  RecordPublished(file, {"c:\\korvan\\bin\\a.DLL", "C:\\Korvan\\Bin\\D.dll"}, "a.DLL",
                  "2026-12-03T00:00:00Z");
  // Path lookups ignore letter case: A.dll finds the time stored under c:\korvan\bin\a.DLL. Key
  // lookups match only the exact spelling.
  EXPECT_EQ(PublishedAt(file, "C:\\Korvan\\Bin\\A.dll"), "2026-12-03T00:00:00Z");
  EXPECT_EQ(PublishedAt(file, "C:\\Korvan\\Bin\\Relatórios\\B.dll"), "2026-12-02T00:00:00Z");
  EXPECT_EQ(PublishedAt(file, "C:\\Korvan\\Bin\\D.dll"), "2026-12-03T00:00:00Z");
  EXPECT_EQ(PublishedAt(file, "C:\\Korvan\\Bin\\C.dll"), "");
  EXPECT_EQ(KeyPublishedAt(file, "A.dll"), "2026-12-01T00:00:00Z");
  EXPECT_EQ(KeyPublishedAt(file, "a.DLL"), "2026-12-03T00:00:00Z");
  EXPECT_EQ(KeyPublishedAt(file, "B.dll"), "");
  // A path is never taken for a key, nor a key for a path.
  EXPECT_EQ(PublishedAt(file, "key:A.dll"), "");
  // The whole file is rewritten with a UTF-8 mark and CR LF lines, each holding a time then an
  // entry, with keys prefixed by "key:". The exact content is required, order included.
  EXPECT_EQ(drive.Get("Korvan\\Temp\\Publicacoes.Txt"),
            "\xEF\xBB\xBF"
            "2026-12-01T00:00:00Z key:A.dll\r\n"
            "2026-12-02T00:00:00Z C:\\Korvan\\Bin\\Relatórios\\B.dll\r\n"
            "2026-12-03T00:00:00Z c:\\korvan\\bin\\a.DLL\r\n"
            "2026-12-03T00:00:00Z C:\\Korvan\\Bin\\D.dll\r\n"
            "2026-12-03T00:00:00Z key:a.DLL\r\n");

  // A line that does not read is dropped at the next write, not taken for a time.
  drive.Put("Korvan\\Temp\\Publicacoes.Txt", "garbage\r\n2026-12-03T00:00:00Z C:\\X.dll\r\n");
  // The unreadable line gives no time, even when looked up by its own text, and the good line
  // beside it is still found.
  EXPECT_EQ(PublishedAt(file, "garbage"), "");
  EXPECT_EQ(PublishedAt(file, "C:\\X.dll"), "2026-12-03T00:00:00Z");
}
