#include <gtest/gtest.h>

#include "client/ClientProcess.h"

using korvan::client::ProcessNameMatches;

TEST(ProcessName, MatchesTheClientByFileNameIgnoringAsciiCase) {
  struct Case {
    const char* exe;
    bool counts;
  } cases[] = {
      {"Korvan.exe", true},
      {"KORVAN.EXE", true},
      {"korvan.exe", true},
      {"C:\\Program Files\\Other\\Korvan.exe", true},  // the folder plays no part
      {"D:Korvan.exe", true},                          // a colon also ends the folder part
      {"Korvan.exe.bak", false},
      {"XKorvan.exe", false},
      {"KorvanZentaro.exe", false},  // the launcher itself
      {"C:\\Korvan.exe\\Other.exe", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ProcessNameMatches(c.exe, "Korvan.exe"), c.counts) << c.exe;
}

TEST(ProcessName, UpperCasesOnlyAsciiLetters) {
  // "é" must not match "É": only a to z are mapped, as the system does.
  EXPECT_FALSE(ProcessNameMatches("Korvané.exe", "KORVANÉ.EXE"));
  EXPECT_TRUE(ProcessNameMatches("Korvané.exe", "KORVANé.EXE"));
}

TEST(ProcessName, CountsNoProcessThatIsNotRunning) {
  EXPECT_EQ(korvan::client::ProcessRunningCount("NoSuchProgram-4711.exe"), 0);
}
