// The free-space check on a small file system: a size-limited tmpfs mounted in
// the test's own mount namespace (run inside tests/harness/isolated, as root).
// An archive is refused before anything is written only when it cannot fit at
// its peak: a replaced file's old bytes are there until its new ones move over it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "launcher/extraction/ZipReader.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "tests/support/TempDrive.h"
#include "tests/unit/extraction/ZipBuilder.h"

namespace korvan::extraction {
namespace {

namespace fs = std::filesystem;
using korvan::testing::Tree;
using testing::BuildZip;
using testing::TestEntry;
using Files = std::map<std::string, std::string>;

constexpr std::size_t kMiB = 1 << 20;

std::string Bytes(std::size_t size, char tag) { return std::string(size, tag); }

// Each file's size and first byte: the cases' files are one byte repeated.
Files Summary(const Files& files) {
  Files out;
  for (const auto& [name, data] : files)
    out[name] = std::to_string(data.size()) + " x " + (data.empty() ? std::string() : data.substr(0, 1)) +
                (data.find_first_not_of(data.substr(0, 1)) == std::string::npos ? "" : " and more");
  return out;
}

TestEntry Stored(std::string name, std::string data) {
  TestEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.method = 0;
  return e;
}

struct SpaceCase {
  const char* label;
  Files before;                    // on the small disk
  std::vector<TestEntry> entries;  // the archive, kept on another disk
  std::string need;                // the bytes it is refused for, or "" for success
};

void PrintTo(const SpaceCase& c, std::ostream* os) { *os << c.label; }

Files Twelve(std::size_t size, char tag) {
  Files f;
  for (int i = 0; i < 12; ++i) f["f" + std::to_string(i) + ".dll"] = Bytes(size, tag);
  return f;
}

std::vector<TestEntry> ReplacingTwelve(std::size_t size, char tag) {
  std::vector<TestEntry> e;
  for (int i = 0; i < 12; ++i) e.push_back(Stored("f" + std::to_string(i) + ".dll", Bytes(size, tag)));
  return e;
}

// A disk of 16 MiB holding twelve files of 1 MiB: 4 MiB free.
const SpaceCase kCases[] = {
    // Peak: the new file, then one scratch copy of 1 MiB at a time.
    {"a package that mostly replaces its files fits", Twelve(kMiB, 'o'),
     [] {
       auto e = ReplacingTwelve(kMiB, 'n');
       e.push_back(Stored("novo.dll", Bytes(kMiB / 4, 'v')));
       return e;
     }(),
     ""},
    // Each replaced file grows by half a MiB: 11 x 0.5 MiB kept, then the last
    // one's whole 1.5 MiB beside its old copy.
    {"replaced files that grow beyond the free space", Twelve(kMiB, 'o'),
     ReplacingTwelve(kMiB + kMiB / 2, 'n'), std::to_string(11 * kMiB / 2 + kMiB + kMiB / 2)},
};

class FreeSpace : public ::testing::TestWithParam<SpaceCase> {
 protected:
  void SetUp() override {
    host = fs::temp_directory_path() / ("kzx-space-" + std::to_string(getpid()));
    fs::create_directories(host / "disk");
    fs::create_directories(host / "other");
    if (mount("tmpfs", (host / "disk").c_str(), "tmpfs", 0, "size=16m") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                   << "): run inside tests/harness/isolated";
    mounted = true;
    setenv("KORVAN_DRIVE_D", (host / "disk").c_str(), 1);
    setenv("KORVAN_DRIVE_E", (host / "other").c_str(), 1);
  }
  void TearDown() override {
    if (mounted) umount2((host / "disk").c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(host, ec);
  }

  fs::path host;
  bool mounted = false;
};

TEST_P(FreeSpace, RefusedOnlyWhenThePeakDoesNotFit) {
  const SpaceCase& c = GetParam();
  plat::fs::ForceDirectories("D:\\dest");
  for (const auto& [name, data] : c.before) plat::fs::WriteWholeFile("D:\\dest\\" + name, data);
  plat::fs::WriteWholeFile("E:\\pkg.zip", BuildZip(c.entries));
  struct statvfs vfs;
  ASSERT_EQ(statvfs((host / "disk").c_str(), &vfs), 0);
  ASSERT_EQ(vfs.f_bavail * vfs.f_frsize, 4 * kMiB) << "the disk is not as the cases assume";

  try {
    ExtractAll("E:\\pkg.zip", "D:\\dest\\");
    EXPECT_EQ(c.need, "") << "not refused";
  } catch (const ExtractionError& e) {
    EXPECT_EQ(e.Code(), ExtractionErrorCode::kNoSpace);
    EXPECT_EQ(e.what(), ExtractionErrorText(ExtractionErrorCode::kNoSpace, c.need));
  }
  Files expected = c.before;
  if (c.need.empty()) {
    for (const TestEntry& e : c.entries) expected[e.name] = e.data;
  }
  EXPECT_EQ(Summary(Tree("D:\\dest")), Summary(expected));
}

std::string CaseName(const ::testing::TestParamInfo<SpaceCase>& info) {
  std::string name;
  for (const char* p = info.param.label; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(SmallDisk, FreeSpace, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace korvan::extraction
