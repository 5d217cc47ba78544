// The shared start-up: the product's data folders and its registered messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "KorvanConfig.h"
#include "platform/Messages.h"
#include "shared/StartUp.h"
#include "shared/UConstantes.h"
#include "shared/UGlobalComuns.h"
#include "shared/UServerGlobals.h"
#include "tests/support/TempDrive.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#endif

namespace {

using korvan::testing::TempDrive;

// All sixteen folders the start-up makes, as relative paths with forward slashes in the form that
// TempDrive::Snapshot reports them.
const std::set<std::string> kAllFolders = {"Korvan",
                                           "Korvan/Temp",
                                           "Korvan/Temp/Dicionario",
                                           "Korvan/Temp/Imagens",
                                           "Korvan/Temp/DeskTop",
                                           "Korvan/Bin",
                                           "Korvan/Bin/PassCode",
                                           "Korvan/Logs",
                                           "Korvan/Feeds",
                                           "Korvan/Cached",
                                           "Korvan/Mensalidades",
                                           "Korvan/Templates",
                                           "Korvan/Templates/Excel",
                                           "Korvan/Templates/Reports",
                                           "Korvan/Pdf",
                                           "Korvan/Pdf/Boletos"};

// Keeps only the snapshot entries whose first member is set; the test with a file in place of Logs
// shows this flag marks folders.
std::set<std::string> Folders(const TempDrive& root) {
  std::set<std::string> out;
  for (const auto& [path, entry] : root.Snapshot()) {
    if (entry.first) out.insert(path);
  }
  return out;
}

TEST(DataFolders, MadeFromNothing) {
  TempDrive root;
  korvan::EnsureDataFolders(root.Path("\\Korvan"));
  EXPECT_EQ(Folders(root), kAllFolders);
  // The snapshot holds no more entries than the folders, so making them creates no file.
  EXPECT_EQ(root.Snapshot().size(), kAllFolders.size());
}

TEST(DataFolders, NothingChangesWhenPresent) {
  TempDrive root;
  korvan::EnsureDataFolders(root.Path("\\Korvan"));
  root.Put("\\Korvan\\Logs\\old.log", "x");
  const auto before = root.Snapshot();
  // The second call comes after TempDrive::Tick and must leave the snapshot equal in every entry,
  // the log file already there included.
  TempDrive::Tick();
  korvan::EnsureDataFolders(root.Path("\\Korvan"));
  EXPECT_EQ(root.Snapshot(), before);
}

TEST(DataFolders, FileInThePlaceOfAFolderIsPassedOver) {
  TempDrive root;
  root.Put("\\Korvan\\Logs", "a file");
  // The file keeps its place and the other fifteen folders are still made; Logs has no subfolders
  // to miss.
  korvan::EnsureDataFolders(root.Path("\\Korvan"));
  EXPECT_TRUE(std::filesystem::is_regular_file(root.Host("\\Korvan\\Logs")));
  std::set<std::string> expected = kAllFolders;
  expected.erase("Korvan/Logs");
  EXPECT_EQ(Folders(root), expected);
}

TEST(RegisteredMessages, TwelveDistinctNumbersInTheSystemsRange) {
  korvan::InitConstantes();
  std::set<std::uint32_t> numbers;
  for (const auto& m : korvan::MensagensRegistradas()) {
    // Registered numbers must lie in 0xC000 to 0xFFFF.
    EXPECT_GE(*m.Numero, 0xC000u) << m.Nome;
    EXPECT_LE(*m.Numero, 0xFFFFu) << m.Nome;
    numbers.insert(*m.Numero);
    // The same name gives the same number, whatever the letter case.
    std::string lower(m.Nome);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A lowercase lookup must return the number already held, so registration ignores letter case.
    EXPECT_EQ(plat::RegisterWindowMessage(lower), *m.Numero) << m.Nome;
  }
  EXPECT_EQ(numbers.size(), 12u);
  EXPECT_EQ(korvan::MensagensRegistradas()[0].Nome, "WM_KRV_APARENCIA");
  // The list holds the addresses of the globals, so each entry refers to the value InitConstantes
  // set.
  EXPECT_EQ(korvan::MensagensRegistradas()[0].Numero, &korvan::WM_KRV_APARENCIA);
  EXPECT_EQ(korvan::MensagensRegistradas()[11].Nome, "WM_KRV_PRESENCA");
  EXPECT_EQ(korvan::MensagensRegistradas()[11].Numero, &korvan::WM_KRV_PRESENCA);
  // An empty name registers nothing and gives 0.
  EXPECT_EQ(plat::RegisterWindowMessage(""), 0u);
}

#ifndef _WIN32
// A runtime folder of the test's own, so the per-user registry starts empty.
class FreshRegistry {
 public:
  // Points XDG_RUNTIME_DIR at a folder of this test's own, so the message registry starts empty.
  // The destructor restores the old value, or removes the variable if there was none.
  explicit FreshRegistry(const TempDrive& root) : folder_(root.Host("\\run")) {
    std::filesystem::create_directories(folder_);
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old, had_ = true;
    ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
  }
  ~FreshRegistry() {
    if (had_) {
      ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  // The registry file the tests append to or inspect, under the runtime folder.
  std::filesystem::path File() const { return folder_ / "korvan" / "messages"; }

 private:
  std::filesystem::path folder_;
  std::string old_;
  bool had_ = false;
};

TEST(RegisteredMessages, PerUserRegistryHandsOutNumbersFrom0xC000) {
  TempDrive root;
  FreshRegistry registry(root);
  // Another program registering first takes 0xC000, which moves Korvan's twelve messages to 0xC001
  // through 0xC00C.
  EXPECT_EQ(plat::RegisterWindowMessage("OTHER_PROGRAM_MSG"), 0xC000u);
  korvan::InitConstantes();
  EXPECT_EQ(korvan::WM_KRV_APARENCIA, 0xC001u);
  EXPECT_EQ(korvan::WM_KRV_PRESENCA, 0xC00Cu);
  EXPECT_EQ(plat::RegisterWindowMessage("other_program_msg"), 0xC000u);
  // The registry's folder must allow its owner everything and group and others nothing.
  EXPECT_EQ(
      std::filesystem::status(registry.File().parent_path()).permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_all);
}

TEST(RegisteredMessages, LineCutShortByACrashIsNoRegistration) {
  TempDrive root;
  FreshRegistry registry(root);
  EXPECT_EQ(plat::RegisterWindowMessage("FIRST"), 0xC000u);
  // Appends a name with no line end, as a process that died mid-write would leave it. HALF_WRIT
  // then gets a new number, not one read from the partial line.
  std::ofstream(registry.File(), std::ios::app) << "HALF_WRIT";
  EXPECT_EQ(plat::RegisterWindowMessage("HALF_WRIT"), 0xC001u);
  EXPECT_EQ(plat::RegisterWindowMessage("SECOND"), 0xC002u);
  EXPECT_EQ(plat::RegisterWindowMessage("FIRST"), 0xC000u);
}

// Many processes adding many new names at once, each in its own order: each
// name must end with one number that every process agrees on.
TEST(RegisteredMessages, ConcurrentProcessesAgree) {
  TempDrive root;
  FreshRegistry registry(root);
  constexpr int kProcesses = 6, kNames = 300;
  for (int p = 0; p < kProcesses; ++p) {
    // Forked children share nothing but the registry file, so agreement can only come from how it
    // is written.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::ofstream out(root.Host("\\out" + std::to_string(p)));
      for (int k = 0; k < kNames; ++k) {
        // Because 7 and 300 share no factor, 7k mod 300 visits every name once, and the p x 53
        // offset gives each process its own order. For p = 1: k = 0 gives name 53, k = 1 gives 60.
        const int n = (k * 7 + p * 53) % kNames;  // 7 and 300 share no factor: every name once
        out << n << ' ' << plat::RegisterWindowMessage("KRV_STRESS_" + std::to_string(n)) << '\n';
      }
      // _exit ends the child without running the test framework's exit handlers or destructors,
      // which belong to the parent.
      out.close();
      ::_exit(0);
    }
  }
  for (int p = 0; p < kProcesses; ++p) {
    int status = 0;
    ::wait(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::map<int, std::uint32_t> numbers;
  for (int p = 0; p < kProcesses; ++p) {
    std::istringstream in(root.Get("\\out" + std::to_string(p)));
    int n;
    std::uint32_t number;
    int lines = 0;
    while (in >> n >> number) {
      ++lines;
      // The first process that reports a name sets its number, and every later report of that name
      // must match it.
      const auto [it, fresh] = numbers.emplace(n, number);
      EXPECT_EQ(it->second, number) << "name " << n << " in process " << p;
    }
    EXPECT_EQ(lines, kNames);
  }
  std::set<std::uint32_t> distinct;
  for (const auto& [n, number] : numbers) distinct.insert(number);
  // 300 distinct numbers from 0xC000 to 0xC000 + 299 means the registry handed out one unbroken
  // run.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kNames));
  EXPECT_EQ(*distinct.begin(), 0xC000u);
  EXPECT_EQ(*distinct.rbegin(), 0xC000u + kNames - 1);
}

TEST(SharedStartUp, GlobalsMessagesAndFoldersOnDriveC) {
  TempDrive root;
  FreshRegistry registry(root);
  // A value left over from an earlier use must be cleared by the start-up.
  gSql_Server = "left over";
  korvan::RunSharedStartUp();
  EXPECT_EQ(gSenhaGeralrest, korvan::config::MasterPassword);
  EXPECT_EQ(gSql_Server, "");
  EXPECT_EQ(gSql_User, "");
  EXPECT_EQ(gSql_Senha, "");
  EXPECT_EQ(korvan::gPastaBase, "C:\\Korvan");
  std::set<std::string> folders = Folders(root);
  folders.erase("run");
  folders.erase("run/korvan");
  // The registry's own run and run/korvan folders are removed, so what remains must be exactly the
  // data folders.
  EXPECT_EQ(folders, kAllFolders);
  // The registry is empty, so the twelve messages get 0xC000 to 0xC00B.
  EXPECT_EQ(korvan::WM_KRV_APARENCIA, 0xC000u);
  EXPECT_EQ(korvan::WM_KRV_PRESENCA, 0xC00Bu);
}
#endif

}  // namespace
