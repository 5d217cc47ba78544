// How the replacer reads the launcher's unquoted, blank-separated paths.
#include <gtest/gtest.h>

#include "platform/CommandLineRaw.h"
#include "replacer/UReplacerParameters.h"

namespace {

constexpr const char* kWaiting = "C:\\Korvan\\Bin\\Client\\Downloads\\KorvanZentaro.exe";

struct ParseCase {
  const char* name;
  std::string text;
  const char* oldLauncher;  // nullptr: malformed
  const char* newLauncher;
};

TEST(ReplacerParameters, Table) {
  const std::string w = kWaiting;
  const ParseCase cases[] = {
      {"as the launcher writes them", "C:\\Korvan\\Bin\\KorvanZentaro.exe  " + w,
       "C:\\Korvan\\Bin\\KorvanZentaro.exe", kWaiting},
      {"blanks in the first path", "C:\\Program Files\\Korvan\\KorvanZentaro.exe  " + w,
       "C:\\Program Files\\Korvan\\KorvanZentaro.exe", kWaiting},
      {"runs of blanks in the first path", "C:\\A  B\\C   D \\KorvanZentaro.exe  " + w,
       "C:\\A  B\\C   D \\KorvanZentaro.exe", kWaiting},
      {"second path on another drive, with a blank", "C:\\x  y\\a.exe  D:\\New Folder\\KorvanZentaro.exe",
       "C:\\x  y\\a.exe", "D:\\New Folder\\KorvanZentaro.exe"},
      {"re-joined with single blanks", "C:\\Program Files\\KorvanZentaro.exe " + w,
       "C:\\Program Files\\KorvanZentaro.exe", kWaiting},
      {"tab as separator", "C:\\Bin\\KorvanZentaro.exe\t" + w, "C:\\Bin\\KorvanZentaro.exe", kWaiting},
      {"several blanks and tabs around", " \t C:\\Bin\\KorvanZentaro.exe \t   " + w + "  \t",
       "C:\\Bin\\KorvanZentaro.exe", kWaiting},
      {"each path quoted", "\"C:\\Program Files\\KorvanZentaro.exe\" \"" + w + "\"",
       "C:\\Program Files\\KorvanZentaro.exe", kWaiting},
      {"both in one pair of quotes", "\"C:\\Program Files\\KorvanZentaro.exe  " + w + "\"",
       "C:\\Program Files\\KorvanZentaro.exe", kWaiting},
      {"lower-case drive and .EXE", "c:\\bin\\KORVANZENTARO.EXE  " + w, "c:\\bin\\KORVANZENTARO.EXE",
       kWaiting},
      {"first path on a network share", "\\\\srv\\Apps\\Korvan Zentaro\\KorvanZentaro.exe  " + w,
       "\\\\srv\\Apps\\Korvan Zentaro\\KorvanZentaro.exe", kWaiting},
      {"empty", "", nullptr, nullptr},
      {"only blanks", "  \t ", nullptr, nullptr},
      {"missing second path", "C:\\Korvan\\Bin\\KorvanZentaro.exe", nullptr, nullptr},
      {"missing second path, trailing blanks", "C:\\Korvan\\Bin\\KorvanZentaro.exe  ", nullptr, nullptr},
      {"missing first path", "  " + w, nullptr, nullptr},
      {"extra text after the second path", "C:\\Bin\\KorvanZentaro.exe  " + w + "  /silent", nullptr,
       nullptr},
      {"a third path", "C:\\Bin\\KorvanZentaro.exe  " + w + "  C:\\Other\\x.exe", nullptr, nullptr},
      {"relative first path", "Bin\\KorvanZentaro.exe  " + w, nullptr, nullptr},
      {"second path not an .exe", "C:\\Bin\\KorvanZentaro.exe  C:\\Korvan\\Bin\\Client\\Downloads", nullptr,
       nullptr},
      {"first path a folder", "C:\\Korvan\\Bin\\  " + w, nullptr, nullptr},
      {"bare .exe name", "C:\\Bin\\.exe  " + w, nullptr, nullptr},
      {"forbidden character", "C:\\Bin\\Korvan?.exe  " + w, nullptr, nullptr},
      {"tab inside the first path", "C:\\A\tB\\KorvanZentaro.exe  " + w, nullptr, nullptr},
      {"unbalanced quote", "\"C:\\Bin\\KorvanZentaro.exe  " + w, nullptr, nullptr},
      {"share without its name", "\\\\srv\\KorvanZentaro.exe  " + w, nullptr, nullptr},
      {"device path", "\\\\.\\C:\\Bin\\KorvanZentaro.exe  " + w, nullptr, nullptr},
      {"same file twice", w + "  C:\\KORVAN\\Bin\\Client\\Downloads\\korvanzentaro.exe", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ParseResult r = ParseReplacerParameters(c.text);
    if (!c.oldLauncher) {
      EXPECT_FALSE(r.parameters.has_value());
      EXPECT_FALSE(r.error.empty());
      continue;
    }
    ASSERT_TRUE(r.parameters.has_value()) << r.error;
    EXPECT_EQ(r.parameters->oldLauncher, c.oldLauncher);
    EXPECT_EQ(r.parameters->newLauncher, c.newLauncher);
  }
}

TEST(ReplacerParameters, ErrorSaysWhatIsWrong) {
  EXPECT_EQ(ParseReplacerParameters("").error, "no parameters");
  EXPECT_EQ(ParseReplacerParameters("C:\\Bin\\KorvanZentaro.exe").error,
            "the path of the new launcher is missing");
  EXPECT_EQ(ParseReplacerParameters("C:\\Bin\\KorvanZentaro.exe  C:\\x.exe junk").error,
            "the path of the new launcher does not name an .exe file");
}

// The parameters start after the program name, which Windows reads without
// escapes: quoted up to the next quote, or up to the first blank or tab.
TEST(RawCommandLine, SkipProgramName) {
  const struct {
    const char* line;
    const char* rest;
  } cases[] = {
      {"\"C:\\Korvan\\Bin\\Client\\Downloads\\KorvanReplacer.exe\" C:\\a b.exe  C:\\c.exe",
       "C:\\a b.exe  C:\\c.exe"},
      {"\"C:\\With Blank\\r.exe\"   C:\\a.exe  C:\\c.exe", "C:\\a.exe  C:\\c.exe"},
      {"r.exe C:\\a.exe  C:\\c.exe", "C:\\a.exe  C:\\c.exe"},
      {"r.exe\tC:\\a.exe", "C:\\a.exe"},
      {"\"C:\\x\\r.exe\"", ""},
      {"r.exe", ""},
      {"\"unterminated name", ""},
      {"\"C:\\x\"tail.exe  C:\\a.exe", "C:\\a.exe"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::SkipProgramName(c.line), c.rest) << c.line;
}

}  // namespace
