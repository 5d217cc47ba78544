// Paths a row may name, and why the others are refused, with the exact words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "publisher/PublishPath.h"

namespace korvan::publisher {
namespace {

const std::string kNotAbsolute =
    "it is not absolute: begin it with a drive and '\\' (C:\\) or a share (\\\\server\\share\\)";
const std::string kNever = ", which Windows never allows in a name";
const std::string kNot1252 = ", which Windows-1252 cannot hold";

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(PublishPath, SoundPathsGiveTheFileNameAsKey) {
  const struct {
    std::string path, key;
  } kCases[] = {
      {"C:\\Korvan\\Bin\\Client\\Dll\\X.dll", "X.dll"},
      {"c:\\x.dll", "x.dll"},
      {"\\\\server\\share\\Bin\\Pacote.zip", "Pacote.zip"},
      {"C:\\Korvan\\Relatórios\\Ação Preço €.txt", "Ação Preço €.txt"},
      {"C:\\Bin\\a b.c.d", "a b.c.d"},
      // 255 characters are 255 bytes in Windows-1252, though twice that in UTF-8.
      {"C:\\" + Repeat("a", 252), Repeat("a", 252)},
      {"C:\\" + Repeat("é", 252), Repeat("é", 252)},
  };
  for (const auto& c : kCases) {
    const PathCheck check = CheckPublishPath(c.path);
    EXPECT_TRUE(check.Ok()) << c.path << ": " << (check.Problems.empty() ? "" : check.Problems[0]);
    EXPECT_EQ(check.Key, c.key) << c.path;
  }
}

TEST(PublishPath, RefusedPathsSayEveryProblem) {
  const struct {
    std::string path;
    std::vector<std::string> problems;
  } kCases[] = {
      {"", {"it is empty"}},
      {"Bin\\x.dll", {kNotAbsolute}},
      {"C:x.dll", {kNotAbsolute}},
      {"\\Bin\\x.dll", {kNotAbsolute}},
      {"\\\\server", {kNotAbsolute}},
      {"C:", {"it names no file, only a drive"}},
      {"C:\\", {"it names no file, only a drive"}},
      {"\\\\server\\share\\", {"it names no file, only a share"}},
      {"\\\\server\\x.dll", {"it names no file, only a share"}},
      {"C:\\Korvan\\Bin\\", {"it names no file: it ends in '\\'"}},
      {"C:/Korvan/Bin/x.dll", {"it uses '/': separate names with '\\'"}},
      {"C:\\Bin\\..\\x.dll", {"it holds a '..' segment: write the path without '.' and '..'"}},
      {"C:\\.\\x.dll", {"it holds a '.' segment: write the path without '.' and '..'"}},
      {"C:\\Bin\\\\x.dll", {"it holds an empty name between two '\\'"}},
      {"C:\\Bin\\a<b>.dll", {"it holds '<'" + kNever, "it holds '>'" + kNever}},
      {"C:\\Bin\\a:b\"c|d?e*.dll",
       {"it holds ':'" + kNever, "it holds '\"'" + kNever, "it holds '|'" + kNever, "it holds '?'" + kNever,
        "it holds '*'" + kNever}},
      {"C:\\Bin\\a\tb\x1F.dll",
       {"it holds the control character U+0009" + kNever, "it holds the control character U+001F" + kNever}},
      {"C:\\Bin\\ΩmegaΩ.dll", {"it holds 'Ω' (U+03A9)" + kNot1252}},
      // 0x81 is a byte Windows-1252 leaves unassigned; U+0081 has no byte there.
      {"C:\\Bin\\a\xC2\x81.dll", {"it holds '\xC2\x81' (U+0081)" + kNot1252}},
      {"C:\\Bin\\😀.dll", {"it holds '😀' (U+1F600)" + kNot1252}},
      {"C:\\Bin\\\xFF.dll", {"it is not valid UTF-8"}},
      {"C:\\x.dll ", {"it begins or ends with a blank, which the launcher trims away"}},
      {"C:\\" + Repeat("a", 253), {"it is 256 bytes in Windows-1252; the controller holds at most 255"}},
      {"C:\\" + Repeat("é", 253), {"it is 256 bytes in Windows-1252; the controller holds at most 255"}},
      {"Bin/../a|Ω/",
       {"it uses '/': separate names with '\\'", kNotAbsolute, "it names no file: it ends in '\\'",
        "it holds a '..' segment: write the path without '.' and '..'", "it holds '|'" + kNever,
        "it holds 'Ω' (U+03A9)" + kNot1252}},
  };
  for (const auto& c : kCases) {
    const PathCheck check = CheckPublishPath(c.path);
    EXPECT_EQ(check.Problems, c.problems) << c.path;
    EXPECT_FALSE(check.Ok()) << c.path;
    EXPECT_EQ(check.Key, "") << c.path;
  }
}

}  // namespace
}  // namespace korvan::publisher
