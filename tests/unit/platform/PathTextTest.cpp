// The three folder rules side by side, as PathText.h writes them down, and the
// file name, extension and ASCII case rules.
#include <gtest/gtest.h>

#include "platform/PathText.h"

namespace plat::path {
namespace {

TEST(PathText, FolderRules) {
  const struct {
    const char *path, *folderPart, *fileName, *parent, *beforeLast;
  } kCases[] = {
      {"C:\\a\\b.txt", "C:\\a\\", "b.txt", "C:\\a", "C:\\a"},
      {"C:\\b.txt", "C:\\", "b.txt", "C:\\", "C:"},
      {"C:b.txt", "C:", "b.txt", "", ""},
      {"b.txt", "", "b.txt", "", ""},
      {"C:\\a\\", "C:\\a\\", "", "C:\\a", "C:\\a"},
      {"C:\\", "C:\\", "", "C:\\", "C:"},
      {"\\\\server\\share\\x", "\\\\server\\share\\", "x", "\\\\server\\share", "\\\\server\\share"},
      {"ab\\c", "ab\\", "c", "ab", "ab"},
      {"C:/a/b.txt", "C:", "/a/b.txt", "", "C:/a"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(FolderPart(c.path), c.folderPart) << c.path;
    EXPECT_EQ(FileNamePart(c.path), c.fileName) << c.path;
    EXPECT_EQ(FolderPart(c.path) + FileNamePart(c.path), c.path) << c.path;
    EXPECT_EQ(ParentOf(c.path), c.parent) << c.path;
    EXPECT_EQ(TextBeforeLastSeparator(c.path), c.beforeLast) << c.path;
  }
}

TEST(PathText, ExtensionComesFromTheFileName) {
  EXPECT_EQ(ExtensionOf("C:\\Bin\\Pacote.ZIP"), ".ZIP");
  EXPECT_EQ(ExtensionOf("C:\\a.b\\c"), "");
  EXPECT_EQ(ExtensionOf("C:x.tar.gz"), ".gz");
  EXPECT_EQ(ExtensionOf("C:\\a\\.hidden"), ".hidden");
  EXPECT_EQ(ExtensionOf("noext"), "");
}

TEST(PathText, AsciiCaseOnly) {
  EXPECT_EQ(UpperAscii("aç\xC3\xA7z{@`"), "Aç\xC3\xA7Z{@`");
  EXPECT_EQ(LowerAscii("AÇZ[@"), "aÇz[@");
  EXPECT_TRUE(EqualsNoCaseAscii("Korvan.EXE", "kORVAN.exe"));
  EXPECT_FALSE(EqualsNoCaseAscii("Ç", "ç"));
  EXPECT_FALSE(EqualsNoCaseAscii("a", "ab"));
}

}  // namespace
}  // namespace plat::path
