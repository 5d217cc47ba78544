/*
 * Keeps one small text file per bucket and key in a folder of the user's own, recording an
 * unfinished multipart upload so that a later run can continue it. Save writes the whole record to
 * a scratch file and renames it into place: a header line, six named fields, then one "part N"
 * line per done part. AddPart appends further part lines to that same file, so it needs a record
 * Save has already written. Find reads the record back and gives nothing unless it reads whole and
 * names the bucket and key asked for. Remove deletes it.
 */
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

// The first line of every record; Find takes a file whose first line differs for no record at all.
constexpr std::string_view kHeader = "korvan-publish-upload 1";

// A variable that is unset and one set to nothing both give "", which DefaultFolder treats alike.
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
  // Never a shared temporary folder, where others could lay links first.
  throw plat::Exception(
      "There is no folder of this user's own to keep the publisher's state in (no HOME, no LOCALAPPDATA): "
      "set "
      "KORVAN_PUBLISH_STATE or give --state DIR");
}

// Errors are ignored. Permissions are narrowed only when create_directories made something, and
// then only on `folder` itself, so a folder already there keeps what it had.
void MakeOwnFolder(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::create_directories(folder, error))
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
}

std::filesystem::path UploadRecords::PathOf(const std::string& bucket, const std::string& key) const {
  // The name is the first 32 hex digits of SHA-256 over bucket, newline and key, so any key,
  // slashes included, maps to one flat file name.
  const std::string name = plat::crypto::ToHex(plat::crypto::Sha256(bucket + "\n" + key)).substr(0, 32);
  return folder_ / (name + ".upload");
}

std::optional<UploadRecord> UploadRecords::Find(const std::string& bucket, const std::string& key) const {
  const std::optional<std::string> text = plat::console::ReadOwnFile(Utf8Of(PathOf(bucket, key)));
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return std::nullopt;
  UploadRecord record;
  int fields = 0;
  while (std::getline(in, line)) {
    // Only lines that end with their newline were written whole.
    if (in.eof()) break;
    const auto blank = line.find(' ');
    // A line without a blank makes the whole record unreadable, while a line with an unknown name
    // is skipped.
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
  // Six field lines must have been counted (part lines are not), so a record cut short before its
  // fields all arrived reads as none. A record naming another bucket or key is refused too.
  if (fields != 6 || record.Bucket != bucket || record.Key != key || record.UploadId.empty())
    return std::nullopt;
  return record;
}

void UploadRecords::Save(const UploadRecord& record) {
  std::error_code error;
  MakeOwnFolder(folder_);
  std::ostringstream text;
  text << kHeader << "\nbucket " << record.Bucket << "\nkey " << record.Key << "\nupload-id "
       << record.UploadId << "\npart-size " << record.PartSize << "\nsize " << record.Size << "\nsha256 "
       << record.Sha256Hex << "\n";
  for (int part : record.PartsDone) text << "part " << part << "\n";
  const auto path = PathOf(record.Bucket, record.Key);
  // The record goes to "<name>.upload.new" first and is renamed over the old one, so Find never
  // meets a half-written record.
  auto scratch = path;
  scratch += ".new";
  try {
    plat::console::WriteOwnFile(Utf8Of(scratch), text.str());
  } catch (const std::exception& failure) {
    throw plat::Exception(std::string("The upload record: ") + failure.what());
  }
  // The error goes to `error` instead of being thrown, so that the remove-then-rename below can
  // still run.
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
  // The line ends in its newline, so when the append stops short, Find drops the cut line.
  plat::console::AppendOwnFile(Utf8Of(PathOf(record.Bucket, record.Key)),
                               "part " + std::to_string(part) + "\n");
}

void UploadRecords::Remove(const std::string& bucket, const std::string& key) {
  std::error_code error;
  // A record that is not there is no failure.
  std::filesystem::remove(PathOf(bucket, key), error);
}

}  // namespace korvan::publisher
