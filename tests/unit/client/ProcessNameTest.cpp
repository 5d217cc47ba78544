#include <gtest/gtest.h>

#include "launcher/client/ClientProcess.h"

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

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {
// The state letter of /proc/<pid>/stat: the field after the name in brackets.
char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}
}  // namespace

// Windows never lists a process that has ended; a zombie on Linux (ended, not
// yet reaped by its parent) must not count as a running client either.
TEST(ProcessName, AnEndedProcessNotYetReapedDoesNotCount) {
  namespace fs = std::filesystem;
  const std::string name = "kzz" + std::to_string(getpid()) + ".exe";
  const fs::path program = fs::temp_directory_path() / name;
  fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(program.c_str(), name.c_str(), "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Once it runs the copy, it counts.
  for (int i = 0; i < 200 && korvan::client::ProcessRunningCount(name) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(korvan::client::ProcessRunningCount(name), 1);
  kill(child, SIGKILL);
  for (int i = 0; i < 200 && ProcessState(child) != 'Z'; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(ProcessState(child), 'Z');
  EXPECT_EQ(korvan::client::ProcessRunningCount(name), 0);
  waitpid(child, nullptr, 0);
  fs::remove(program);
}
#endif
