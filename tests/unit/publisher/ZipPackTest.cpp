// Packing a folder and unpacking it again with the launcher's own reader; and
// the folders the packer refuses, leaving whatever stood at the archive's path.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>

#include "launcher/extraction/ZipReader.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "publisher/ZipPack.h"
#include "tests/support/TempDrive.h"

namespace korvan::publisher {
namespace {

namespace fs = std::filesystem;
using korvan::testing::TempDrive;

fs::path U8(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

void Write(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << file;
}

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Incompressible(std::size_t size) {
  std::mt19937 random(7);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(random() & 0xFF);
  return s;
}

TEST(ZipPack, UnpacksWithTheLaunchersReaderToTheSameFilesAndTimes) {
  TempDrive drive;
  const fs::path src = drive.Host("src");
  const std::string noise = Incompressible(3 * 1024 * 1024);
  const std::map<std::string, std::string> files = {
      {"Client.exe", std::string(20000, 'x') + "tail"},
      {"empty.dat", ""},
      {"lib/deeper/still/config.ini", "[a]\r\nb=1\r\n"},
      {"noise.bin", noise},
      {"Relat\xC3\xB3rios/A\xC3\xA7\xC3\xA3o.txt", "relat\xC3\xB3rio"},
  };
  for (const auto& [name, bytes] : files) Write(src / U8(name), bytes);
  fs::create_directories(src / "no files here" / "at all");
  // Odd seconds: DOS keeps two-second steps, and the unpacker sets local time.
  const auto stamp =
      std::chrono::sys_seconds(std::chrono::seconds(testing::LocalToUnix(2021, 6, 15, 13, 45, 31)));
  fs::last_write_time(src / "lib/deeper/still/config.ini", std::chrono::file_clock::from_sys(stamp));

  fs::create_directories(drive.Host("out"));
  const fs::path zip = drive.Host("out/pkg.zip");
  Write(zip, "an older archive, replaced whole");
  const PackResult result = PackFolder(src, zip, drive.Path("out"));

  std::vector<std::pair<std::string, std::uint64_t>> listed;
  for (const PackedFile& f : result.Files) listed.emplace_back(f.Name, f.Size);
  std::vector<std::pair<std::string, std::uint64_t>> expected;
  for (const auto& [name, bytes] : files) expected.emplace_back(name, bytes.size());
  EXPECT_EQ(listed, expected);  // by name, byte order, folders only implied
  EXPECT_EQ(result.ArchiveSize, fs::file_size(zip));
  EXPECT_EQ(std::distance(fs::directory_iterator(drive.Host("out")), fs::directory_iterator()), 1)
      << "only the archive itself beside it";

  extraction::ExtractAll(drive.Path("out\\pkg.zip"), drive.Path("out"));
  fs::remove(zip);
  std::map<std::string, std::string> unpacked;
  for (const auto& [name, bytes] : testing::Tree(drive.Path("out")))
    if (bytes != "<dir>") unpacked[name] = bytes;
  EXPECT_EQ(unpacked.size(), files.size());
  for (const auto& [name, bytes] : files) {
    const auto it = unpacked.find(name);
    ASSERT_NE(it, unpacked.end()) << name;
    EXPECT_TRUE(it->second == bytes) << name << ": " << it->second.size() << " bytes, not " << bytes.size();
  }
  EXPECT_FALSE(fs::exists(drive.Host("out/no files here")));
  EXPECT_EQ(plat::fs::LastWriteUnix(drive.Path("out\\lib\\deeper\\still\\config.ini")),
            testing::LocalToUnix(2021, 6, 15, 13, 45, 30));
}

struct Refusal {
  const char* what;
  std::function<void(const fs::path& src)> make;
  const char* named;  // the message names this
  std::string destination = {};
};

TEST(ZipPack, RefusesBeforeWritingAnything) {
  const std::string deep = "C:\\" + std::string(245, 'd');
  std::vector<Refusal> cases = {
      {"a folder too long where it unpacks", [](const fs::path& s) { Write(s / "sub/f.txt", "f"); },
       "sub/f.txt", deep},
      {"a file path too long where it unpacks",
       [](const fs::path& s) { Write(s / ("sub/" + std::string(30, 'n')), "f"); }, "sub/nnn",
       "C:\\" + std::string(230, 'd')},
      {"the archive inside the folder", [](const fs::path& s) { Write(s / "a.txt", "a"); }, "inside"},
#ifndef _WIN32
      // Names a Windows folder cannot hold (or that Windows changes or turns
      // into a device as they are made), so only a POSIX folder can offer them.
      {"a device name", [](const fs::path& s) { Write(s / "bin/CON.txt", "c"); }, "bin/CON.txt"},
      {"a part of dots and spaces", [](const fs::path& s) { Write(s / ". ./a", "a"); }, ". ./a"},
      {"a trailing dot Windows drops", [](const fs::path& s) { Write(s / "notes.", "n"); }, "notes."},
      {"a colon", [](const fs::path& s) { Write(s / "notes:x.txt", "x"); }, "notes:x.txt"},
      {"a drive", [](const fs::path& s) { Write(s / "c:x.txt", "x"); }, "c:x.txt"},
      {"a wildcard", [](const fs::path& s) { Write(s / "what?.txt", "w"); }, "what?.txt"},
      {"a pipe", [](const fs::path& s) { Write(s / "a|b", "p"); }, "a|b"},
      {"a backslash", [](const fs::path& s) { Write(s / "a\\b", "b"); }, "a\\b"},
      {"bytes that are not UTF-8", [](const fs::path& s) { Write(s / "caf\xE9", "c"); }, "caf\xE9"},
      {"two names one file on Windows",
       [](const fs::path& s) {
         Write(s / "Read.me", "1");
         Write(s / "READ.ME", "2");
       },
       "Read.me"},
      {"a file where a folder goes",
       [](const fs::path& s) {
         Write(s / "lib", "file");
         Write(s / "LIB/x.dll", "x");
       },
       "\"lib\""},
      {"a symbolic link",
       [](const fs::path& s) {
         Write(s / "real.txt", "r");
         fs::create_symlink("real.txt", s / "link.txt");
       },
       "link.txt"},
      {"a symbolic link to a folder",
       [](const fs::path& s) {
         Write(s / "real/a.txt", "r");
         fs::create_directory_symlink("real", s / "alias");
       },
       "alias"},
      {"4 GiB, which needs ZIP64",
       [](const fs::path& s) {
         Write(s / "huge.bin", "");
         fs::resize_file(s / "huge.bin", std::uint64_t{1} << 32);
       },
       "huge.bin"},
#endif
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    TempDrive drive;
    const fs::path src = drive.Host("src");
    fs::create_directories(src);
    c.make(src);
    const bool inside = std::string_view(c.named) == "inside";
    const fs::path zip = inside ? src / "pkg.zip" : drive.Host("out/pkg.zip");
    Write(zip, "the archive already there");
    try {
      PackFolder(src, zip, c.destination);
      ADD_FAILURE() << "packed";
    } catch (const plat::Exception& e) {
      EXPECT_NE(std::string_view(e.what()).find(c.named), std::string_view::npos) << e.what();
    }
    EXPECT_EQ(Read(zip), "the archive already there");
    EXPECT_EQ(std::distance(fs::directory_iterator(zip.parent_path()), fs::directory_iterator()),
              inside ? std::distance(fs::directory_iterator(src), fs::directory_iterator()) : 1);
  }
}

}  // namespace
}  // namespace korvan::publisher
