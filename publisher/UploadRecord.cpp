#include "publisher/UploadRecord.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/Console.h"
#include "platform/Crypto.h"
#include "platform/Error.h"
#include "publisher/LocalFile.h"

namespace korvan::publisher {
namespace {

constexpr std::string_view kHeader = "korvan-publish-upload 1";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

UploadRecords::UploadRecords(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path UploadRecords::DefaultFolder() {
  if (const std::string set = Env("KORVAN_PUBLISH_STATE"); !set.empty()) return HostPath(set);
  if (const std::string user = plat::console::UserStateFolder("korvan-publish", "KorvanPublish");
      !user.empty())
    return HostPath(user);
  return std::filesystem::temp_directory_path() / "korvan-publish";
}

std::filesystem::path UploadRecords::PathOf(const std::string& bucket, const std::string& key) const {
  const std::string name = plat::crypto::ToHex(plat::crypto::Sha256(bucket + "\n" + key)).substr(0, 32);
  return folder_ / (name + ".upload");
}

std::optional<UploadRecord> UploadRecords::Find(const std::string& bucket, const std::string& key) const {
  std::ifstream in(PathOf(bucket, key), std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return std::nullopt;
  UploadRecord record;
  int fields = 0;
  while (std::getline(in, line)) {
    // Only lines that end with their newline were written whole.
    if (in.eof()) break;
    const auto blank = line.find(' ');
    if (blank == std::string::npos) return std::nullopt;
    const std::string name = line.substr(0, blank), value = line.substr(blank + 1);
    if (name == "bucket")
      record.Bucket = value, ++fields;
    else if (name == "key")
      record.Key = value, ++fields;
    else if (name == "upload-id")
      record.UploadId = value, ++fields;
    else if (name == "part-size")
      record.PartSize = std::strtoull(value.c_str(), nullptr, 10), ++fields;
    else if (name == "size")
      record.Size = std::strtoull(value.c_str(), nullptr, 10), ++fields;
    else if (name == "sha256")
      record.Sha256Hex = value, ++fields;
    else if (name == "part")
      record.PartsDone.push_back(std::atoi(value.c_str()));
  }
  if (fields != 6 || record.Bucket != bucket || record.Key != key || record.UploadId.empty())
    return std::nullopt;
  return record;
}

void UploadRecords::Save(const UploadRecord& record) {
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  std::ostringstream text;
  text << kHeader << "\nbucket " << record.Bucket << "\nkey " << record.Key << "\nupload-id "
       << record.UploadId << "\npart-size " << record.PartSize << "\nsize " << record.Size << "\nsha256 "
       << record.Sha256Hex << "\n";
  for (int part : record.PartsDone) text << "part " << part << "\n";
  const auto path = PathOf(record.Bucket, record.Key);
  auto scratch = path;
  scratch += ".new";
  {
    std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
    out << text.str();
    out.flush();
    if (!out) throw plat::Exception("The upload record \"" + Utf8Of(scratch) + "\" could not be written");
  }
  std::filesystem::rename(scratch, path, error);
  if (error) {
    // Windows will not rename over a file that exists.
    std::filesystem::remove(path, error);
    std::filesystem::rename(scratch, path, error);
    if (error)
      throw plat::Exception("The upload record \"" + Utf8Of(path) +
                            "\" could not be written: " + error.message());
  }
}

void UploadRecords::AddPart(const UploadRecord& record, int part) {
  std::ofstream out(PathOf(record.Bucket, record.Key), std::ios::binary | std::ios::app);
  out << "part " << part << "\n";
}

void UploadRecords::Remove(const std::string& bucket, const std::string& key) {
  std::error_code error;
  std::filesystem::remove(PathOf(bucket, key), error);
}

}  // namespace korvan::publisher
