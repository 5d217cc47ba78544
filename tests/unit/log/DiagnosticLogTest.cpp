// The diagnostic log both programs write: its two record forms, one record per
// line, rotation, and a log that cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <system_error>

#include "platform/FileSystem.h"
#include "shared/log/DiagnosticLog.h"
#include "tests/support/TempDrive.h"

namespace korvan::log {
namespace {

namespace stdfs = std::filesystem;

// Each test gets a fresh host folder with a random suffix. root_ is the same folder as the log
// code sees it, and TearDown deletes it, ignoring errors.
class DiagnosticLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    host_ = stdfs::temp_directory_path() / ("korvan-log-" + std::to_string(rd()));
    stdfs::create_directories(host_);
    root_ = korvan::testing::TempDrive::SystemPathOf(host_);
  }
  void TearDown() override {
    std::error_code ec;
    stdfs::remove_all(host_, ec);
  }
  std::string Read(const std::string& path) const {
    // A missing file reads as "(none)", so a failure shows that the file is absent rather than
    // empty.
    return plat::fs::FileExists(path) ? plat::fs::ReadWholeFile(path) : std::string("(none)");
  }

  stdfs::path host_;
  std::string root_;
};

// "yyyy-mm-dd hh:mm:ss.mmm " before each record.
constexpr std::size_t kStamp = 24;

TEST_F(DiagnosticLogTest, RecordsWithAndWithoutKindOnePerLine) {
  const std::string path = root_ + "\\a.log";
  DiagnosticLog log(path);
  log.Write("line", "Conectando ao servidor");
  log.Write("Started with parameters [x].");
  // A second log object on the same path appends. Each CR and each LF in the text becomes one
  // space, so "\r\n" gives two.
  DiagnosticLog(path).Write("box", "first\r\nsecond\nthird");
  const std::string text = Read(path);
  const std::string records[] = {"line Conectando ao servidor\r\n", "Started with parameters [x].\r\n",
                                 "box first  second third\r\n"};
  std::size_t at = 0;
  for (const std::string& r : records) {
    ASSERT_GE(text.size(), at + kStamp + r.size()) << text;
    // Positions 4, 13, 19 and 23 check the date dash, the time colon, the millisecond dot and the
    // trailing space.
    EXPECT_EQ(text[at + 4], '-');
    EXPECT_EQ(text[at + 13], ':');
    EXPECT_EQ(text[at + 19], '.');
    EXPECT_EQ(text[at + 23], ' ');
    EXPECT_EQ(text.substr(at + kStamp, r.size()), r);
    at += kStamp + r.size();
  }
  // Nothing follows the last record.
  EXPECT_EQ(at, text.size()) << text;
}

TEST_F(DiagnosticLogTest, RotatesPastItsLimitReplacingTheOlderCopy) {
  const std::string path = root_ + "\\a.log";
  plat::fs::WriteWholeFile(path + ".1", "oldest");
  DiagnosticLog::Options options;
  // Each record is 24 + 3 + 2 = 29 bytes, so the limit is 58.
  options.rotateAt = 2 * (kStamp + 3 + 2);  // two records of "abc"
  DiagnosticLog log(path, options);
  log.Write("ab1");
  log.Write("ab2");
  EXPECT_EQ(Read(path + ".1"), "oldest");  // exactly at the limit: no rotation yet
  // This write would pass 58, so the full file replaces "oldest" as .1, and the new record starts
  // a fresh file.
  log.Write("ab3");
  const std::string rotated = Read(path + ".1");
  const std::string current = Read(path);
  ASSERT_EQ(rotated.size(), options.rotateAt) << rotated;
  EXPECT_EQ(rotated.substr(kStamp, 3), "ab1");
  // The second record starts at 29, so its text sits at 29 + 24 = 53.
  EXPECT_EQ(rotated.substr(2 * kStamp + 5, 3), "ab2");
  ASSERT_EQ(current.size(), kStamp + 5) << current;
  EXPECT_EQ(current.substr(kStamp, 3), "ab3");
}

TEST_F(DiagnosticLogTest, MakesItsFolderOnlyWhenAsked) {
  const std::string plain = root_ + "\\Plain\\a.log";
  // Without makeFolder, a missing folder is not created and the record is dropped.
  DiagnosticLog(plain).Write("x");  // gives up silently
  EXPECT_FALSE(plat::fs::FileExists(plain));
  EXPECT_FALSE(stdfs::exists(host_ / "Plain"));

  DiagnosticLog::Options options;
  options.makeFolder = true;
  const std::string made = root_ + "\\Made\\Deeper\\a.log";
  DiagnosticLog(made, options).Write("x");
  EXPECT_EQ(Read(made).substr(kStamp), "x\r\n");
}

TEST_F(DiagnosticLogTest, ALogThatCannotBeWrittenDoesNotRaise) {
  // The log's path is a folder: every open fails.
  stdfs::create_directories(host_ / "busy.log");
  DiagnosticLog::Options options;
  options.makeFolder = true;
  DiagnosticLog log(root_ + "\\busy.log", options);
  log.Write("kind", "text");  // noexcept: an escaping error would end the test program
  // The log leaves the blocking folder in place.
  EXPECT_TRUE(stdfs::is_directory(host_ / "busy.log"));
}

}  // namespace
}  // namespace korvan::log
