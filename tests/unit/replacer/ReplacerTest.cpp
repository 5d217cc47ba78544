// The swap itself on a scratch folder, with the wait cut short through the
// limit parameter so that a launcher that outlives it costs seconds, not 30.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <system_error>

#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/ProgramFile.h"
#include "replacer/UReplacer.h"
#include "shared/trust/ProgramKeys.h"
#include "tests/support/TempDrive.h"

namespace {

namespace stdfs = std::filesystem;
using korvan::trust::KeysBlock;
using namespace std::chrono_literals;

#ifdef _WIN32
constexpr const char* kStandinName = "standin_client.exe";
#else
constexpr const char* kStandinName = "standin_client";
#endif

// The path in the form the system's programs use: a Windows path on both targets.
std::string SystemPath(const stdfs::path& p) { return korvan::testing::TempDrive::SystemPathOf(p); }

// Keeps everything before the last backslash, so a Windows-form program path gives its folder. A
// path with no backslash comes back whole, because find_last_of returns npos.
std::string Folder(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

// Lines of the stand-in's record of its starts.
int Starts(const std::string& program) {
  // Each start is recorded as one line in this file beside the program, so the newline count is
  // the start count. A missing file counts as zero starts.
  const std::string record = program + ".started";
  if (!plat::fs::FileExists(record)) return 0;
  const std::string text = plat::fs::ReadWholeFile(record);
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Polls every 50 ms. done is tested before the deadline on each round, so a condition that turns
// true on the last poll still returns true. It returns false only when the limit has passed.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    plat::process::SleepMs(50);
  }
  return true;
}

class ReplacerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // A random suffix keeps runs apart in the shared temp folder. Only the install and download
    // folders are made here; no Logs folder is created.
    host_ = stdfs::temp_directory_path() / ("korvan-replacer-" + std::to_string(rd()));
    stdfs::create_directories(host_ / "Install Dir" / "Korvan");
    stdfs::create_directories(host_ / "Downloads");
    root_ = SystemPath(host_);
    oldLauncher_ = root_ + "\\Install Dir\\Korvan\\KorvanZentaro.exe";
    newLauncher_ = root_ + "\\Downloads\\KorvanZentaro.exe";
    log_ = ReplacerLog(root_ + "\\Logs\\KorvanReplacer.log");
    standin_ = Folder(plat::fs::ExecutablePath()) + "\\standins\\" + kStandinName;
    ASSERT_TRUE(plat::fs::FileExists(standin_)) << standin_ << " (build standin_client)";
    const std::string program = plat::fs::ReadWholeFile(standin_);
    oldBytes_ = program + "old";
    plat::fs::WriteWholeFile(oldLauncher_, oldBytes_);
    // Only the copy in place is made a program file; the download is left exactly as written.
    ASSERT_TRUE(plat::process::MakeProgramFile(oldLauncher_));
    newBytes_ = program + "new";
    plat::fs::WriteWholeFile(newLauncher_, newBytes_);
  }

  void TearDown() override {
    // A stand-in may still be on its way out; its file cannot go before it has.
    WaitFor([&] { return !plat::process::IsProgramRunning(oldLauncher_); }, 15s);
    std::error_code ec;
    stdfs::remove_all(host_, ec);
  }

  // The two full paths separated by two spaces. MissingOrMalformedParametersChangeNothing shows
  // that a missing path, an extra word or a bare file name is Malformed.
  std::string Params() const { return oldLauncher_ + "  " + newLauncher_; }
  std::string Log() const {
    return plat::fs::FileExists(log_.Path()) ? plat::fs::ReadWholeFile(log_.Path()) : std::string();
  }
  // Any .~kz file left in the install folder would be the replacer's temporary copy. No test
  // outcome may leave one behind.
  bool NoTemporaryCopyLeft() const {
    for (const auto& e : stdfs::directory_iterator(host_ / "Install Dir" / "Korvan"))
      if (e.path().extension() == ".~kz") return false;
    return true;
  }

  stdfs::path host_;
  std::string root_, oldLauncher_, newLauncher_, standin_, oldBytes_, newBytes_;
  korvan::log::DiagnosticLog log_{""};  // given its place in the scratch folder by SetUp
};

TEST_F(ReplacerTest, LauncherThatOutlivesTheWaitStaysAndIsNotStartedAgain) {
  ASSERT_TRUE(plat::process::ShellOpen(oldLauncher_, "--stay 3"));
  ASSERT_TRUE(WaitFor([&] { return Starts(oldLauncher_) == 1; }, 20s));
  ASSERT_TRUE(plat::process::IsProgramRunning(oldLauncher_));
  // Another file of the same name does not count as running.
  EXPECT_FALSE(plat::process::IsProgramRunning(newLauncher_));

  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(ReplaceLauncher(Params(), log_, 1000ms), ReplaceOutcome::Failed);
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GE(took, 1000ms);
  EXPECT_LT(took, 2900ms);  // gave up while the stand-in still ran

  // On failure the launcher in place keeps its bytes and the download survives only under its
  // .failed name.
  EXPECT_EQ(plat::fs::ReadWholeFile(oldLauncher_), oldBytes_);
  EXPECT_TRUE(NoTemporaryCopyLeft());
  EXPECT_FALSE(plat::fs::FileExists(newLauncher_));
  EXPECT_TRUE(plat::fs::FileExists(newLauncher_ + ".failed"));
  const std::string log = Log();
  EXPECT_NE(log.find("Waiting: the launcher to replace is still running."), std::string::npos) << log;
  EXPECT_NE(log.find("Replacement failed: the launcher to replace is still running (gave up after 1.0 s). "
                     "The old launcher stays in place."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("it is not started again"), std::string::npos) << log;
  // Still one start: a launcher that never stopped running is not started a second time.
  EXPECT_EQ(Starts(oldLauncher_), 1);
}

TEST_F(ReplacerTest, LauncherThatEndsWithinTheWaitIsReplacedAndStarted) {
  // --stay 1 ends well inside the 10 s limit given below, so the swap goes through.
  ASSERT_TRUE(plat::process::ShellOpen(oldLauncher_, "--stay 1"));
  ASSERT_TRUE(WaitFor([&] { return Starts(oldLauncher_) == 1; }, 20s));
  EXPECT_EQ(ReplaceLauncher(Params(), log_, 10000ms), ReplaceOutcome::Replaced);
  EXPECT_TRUE(plat::fs::ReadWholeFile(oldLauncher_) == newBytes_);
  EXPECT_FALSE(plat::fs::FileExists(newLauncher_));
  EXPECT_FALSE(plat::fs::FileExists(newLauncher_ + ".failed"));
  EXPECT_TRUE(NoTemporaryCopyLeft());
  // The new launcher sits at the same path and so writes to the same .started record. A second
  // line shows it was started after the swap.
  EXPECT_TRUE(WaitFor([&] { return Starts(oldLauncher_) == 2; }, 20s)) << Log();
}

TEST_F(ReplacerTest, DownloadThatIsNotAProgramNeverDisplacesTheLauncher) {
  // This text is 37 bytes (7 + 6 + 9 + 7 + 8) and is not a program. The default limit is used
  // because nothing is running.
  plat::fs::WriteWholeFile(newLauncher_, "<Error><Code>NoSuchKey</Code></Error>");
  EXPECT_EQ(ReplaceLauncher(Params(), log_), ReplaceOutcome::Failed);
  EXPECT_EQ(plat::fs::ReadWholeFile(oldLauncher_), oldBytes_);
  EXPECT_EQ(plat::fs::ReadWholeFile(newLauncher_ + ".failed"), "<Error><Code>NoSuchKey</Code></Error>");
  EXPECT_FALSE(plat::fs::FileExists(newLauncher_));
  EXPECT_NE(Log().find("the new launcher is not a program (37 bytes)"), std::string::npos) << Log();
  // The handoff ended the launcher before the client: the old one carries on.
  EXPECT_TRUE(WaitFor([&] { return Starts(oldLauncher_) == 1; }, 20s)) << Log();
}

// The launcher in place trusts a key: a new one that trusts none of it, signed
// or not, would take anyone's updates from its first run. The replacer reads
// both programs' key blocks and swaps only when they share a key.
TEST_F(ReplacerTest, NewLauncherMustTrustAKeyOfTheOneItReplaces) {
  // Only whether two key strings are equal matters here, so these differ only in their last
  // characters.
  const std::string kA = "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEaaaa",
                    kB = "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEbbbb";
  const std::string program = plat::fs::ReadWholeFile(standin_);
  // why is the tail of the expected refusal line in the log, and it is null for the two cases that
  // swap.
  struct Case {
    const char* what;
    std::string oldBlock, newBlock;
    bool replaced;
    const char* why;
  } cases[] = {
      {"no key in place: anything, as before signing", "", "", true, nullptr},
      {"a key in place, no block in the new one", KeysBlock({kA}), "", false,
       "it carries no list of trusted keys"},
      {"a key in place, the new one trusts none", KeysBlock({kA}), KeysBlock({}), false, "it trusts no key"},
      {"a key in place, the new one another", KeysBlock({kA}), KeysBlock({kB}), false,
       "it trusts none of the keys"},
      {"a key in place, the new one it and another", KeysBlock({kA}), KeysBlock({kB, kA}), true, nullptr},
  };
  for (const Case& c : cases) {
    // The new bytes always end in "new", so even the first case, with both blocks empty, leaves
    // two files that differ.
    const std::string oldBytes = program + c.oldBlock, newBytes = program + c.newBlock + "new";
    plat::fs::WriteWholeFile(oldLauncher_, oldBytes);
    ASSERT_TRUE(plat::process::MakeProgramFile(oldLauncher_));
    // Clears a .failed left by the previous case before this case writes its download.
    plat::fs::DeleteFile(newLauncher_ + ".failed");
    plat::fs::WriteWholeFile(newLauncher_, newBytes);
    const ReplaceOutcome outcome = ReplaceLauncher(Params(), log_, 2000ms);
    EXPECT_EQ(outcome, c.replaced ? ReplaceOutcome::Replaced : ReplaceOutcome::Failed) << c.what;
    EXPECT_TRUE(plat::fs::ReadWholeFile(oldLauncher_) == (c.replaced ? newBytes : oldBytes)) << c.what;
    EXPECT_FALSE(plat::fs::FileExists(newLauncher_)) << c.what;
    EXPECT_TRUE(NoTemporaryCopyLeft()) << c.what;
    if (c.why) {
      EXPECT_NE(Log().find(std::string("Replacement failed: the new launcher is refused: ") + c.why),
                std::string::npos)
          << c.what << "\n"
          << Log();
    }
    // Either way the launcher in place is started once for the user.
    EXPECT_TRUE(WaitFor([&] { return Starts(oldLauncher_) >= 1; }, 20s)) << c.what;
    WaitFor([&] { return !plat::process::IsProgramRunning(oldLauncher_); }, 15s);
    plat::fs::DeleteFile(oldLauncher_ + ".started");
  }
}

TEST_F(ReplacerTest, EarlierFailedDownloadIsReplacedByTheNewOne) {
  plat::fs::WriteWholeFile(newLauncher_ + ".failed", "older");
  // An empty download is no program either. Its .failed takes the place of the earlier one, so
  // "older" is gone.
  plat::fs::WriteWholeFile(newLauncher_, "");
  EXPECT_EQ(ReplaceLauncher(Params(), log_), ReplaceOutcome::Failed);
  EXPECT_EQ(plat::fs::ReadWholeFile(newLauncher_ + ".failed"), "");
  EXPECT_FALSE(plat::fs::FileExists(newLauncher_));
}

TEST_F(ReplacerTest, MissingOrMalformedParametersChangeNothing) {
  // Four inputs: nothing, one path only, an extra word after the two paths, and a bare file name
  // in place of the full old path.
  const std::string cases[] = {"", oldLauncher_, oldLauncher_ + "  " + newLauncher_ + " --now",
                               "KorvanZentaro.exe  " + newLauncher_};
  for (const auto& params : cases) {
    EXPECT_EQ(ReplaceLauncher(params, log_), ReplaceOutcome::Malformed) << params;
  }
  EXPECT_EQ(plat::fs::ReadWholeFile(oldLauncher_), oldBytes_);
  EXPECT_TRUE(plat::fs::FileExists(newLauncher_));
  EXPECT_FALSE(plat::fs::FileExists(newLauncher_ + ".failed"));
  EXPECT_TRUE(NoTemporaryCopyLeft());
  // Gives a launcher started by mistake time to record itself before checking that none was.
  plat::process::SleepMs(300);
  EXPECT_EQ(Starts(oldLauncher_), 0);
  const std::string log = Log();
  std::size_t malformed = 0;
  // Each search starts one past the last hit, so each logged line is counted once.
  for (auto pos = log.find("Malformed parameters: "); pos != std::string::npos;
       pos = log.find("Malformed parameters: ", pos + 1))
    ++malformed;
  EXPECT_EQ(malformed, 4u) << log;
}

TEST_F(ReplacerTest, NoWaitingLauncherIsNothingToDo) {
  // With no download waiting there is nothing to swap, and the launcher is not started.
  ASSERT_TRUE(plat::fs::DeleteFile(newLauncher_));
  EXPECT_EQ(ReplaceLauncher(Params(), log_), ReplaceOutcome::NothingWaiting);
  EXPECT_EQ(plat::fs::ReadWholeFile(oldLauncher_), oldBytes_);
  plat::process::SleepMs(300);
  EXPECT_EQ(Starts(oldLauncher_), 0);
}

#ifdef _WIN32
// Windows refuses to replace a file that another program holds open without
// delete sharing; the replacer waits for it like for a running launcher.
TEST_F(ReplacerTest, LockedLauncherFileStaysAndTheLogSaysWhy) {
  {
    // The read handle lives only in this block, so it is closed before the checks below.
    plat::fs::File hold = plat::fs::File::OpenRead(oldLauncher_);
    EXPECT_EQ(ReplaceLauncher(Params(), log_, 1000ms), ReplaceOutcome::Failed);
  }
  EXPECT_EQ(plat::fs::ReadWholeFile(oldLauncher_), oldBytes_);
  EXPECT_TRUE(NoTemporaryCopyLeft());
  EXPECT_TRUE(plat::fs::FileExists(newLauncher_ + ".failed"));
  const std::string log = Log();
  EXPECT_NE(log.find("Replacement failed: Cannot replace file \"" + oldLauncher_ + "\"."), std::string::npos)
      << log;
  // The same gave-up wording as for a running launcher: the lock is waited out up to the same
  // limit.
  EXPECT_NE(log.find("(gave up after 1.0 s)"), std::string::npos) << log;
  // Not running, so it is started again for the user.
  EXPECT_TRUE(WaitFor([&] { return Starts(oldLauncher_) == 1; }, 20s)) << log;
}

// A waiting launcher that can be neither deleted nor set aside after the swap:
// starting the launcher would only hand over again, for ever.
TEST_F(ReplacerTest, WaitingLauncherThatCannotGoKeepsTheSwapButStartsNothing) {
  {
    // Holding the download open stops the replacer from deleting or renaming it after the swap,
    // although the swap itself still happens.
    plat::fs::File hold = plat::fs::File::OpenRead(newLauncher_);
    EXPECT_EQ(ReplaceLauncher(Params(), log_, 1000ms), ReplaceOutcome::Replaced);
  }
  EXPECT_TRUE(plat::fs::ReadWholeFile(oldLauncher_) == newBytes_);
  EXPECT_TRUE(plat::fs::FileExists(newLauncher_));
  EXPECT_TRUE(NoTemporaryCopyLeft());
  const std::string log = Log();
  EXPECT_NE(log.find("the next start will hand over again"), std::string::npos) << log;
  EXPECT_NE(log.find("the launcher is not started, or it would hand over again"), std::string::npos) << log;
  plat::process::SleepMs(500);
  // Half a second with no start: starting the new launcher would only find the download still
  // waiting and hand over again.
  EXPECT_EQ(Starts(oldLauncher_), 0);
}
#endif

TEST(ReplacerLog, AppendsTimestampedLines) {
  std::random_device rd;
  const stdfs::path host = stdfs::temp_directory_path() / ("korvan-log-" + std::to_string(rd()));
  // The Logs folder is not made beforehand, so the first write must create it.
  korvan::log::DiagnosticLog log = ReplacerLog(SystemPath(host) + "\\Logs\\KorvanReplacer.log");
  log.Write("first");
  // A second log on the same path adds after the first line rather than starting the file over.
  korvan::log::DiagnosticLog again = ReplacerLog(log.Path());
  again.Write("second");
  const std::string text = plat::fs::ReadWholeFile(log.Path());
  std::error_code ec;
  // The folder is removed before the asserts, so an ASSERT that returns early still leaves nothing
  // behind.
  stdfs::remove_all(host, ec);
  // "YYYY-MM-DD HH:MM:SS.mmm text" CR LF
  ASSERT_EQ(text.size(), 2 * 24 + 5 + 6 + 4u) << text;
  EXPECT_EQ(text.substr(23, 8), " first\r\n");
  // The first line ends at 24 + 5 + 2 = 31, so the second line's text starts at 31 + 23.
  EXPECT_EQ(text.substr(31 + 23), " second\r\n");
  EXPECT_EQ(text[4], '-');
  // Index 13 is the colon after the hour, and 19 the point before the milliseconds, in "YYYY-MM-DD
  // HH:MM:SS.mmm".
  EXPECT_EQ(text[13], ':');
  EXPECT_EQ(text[19], '.');
}

}  // namespace
