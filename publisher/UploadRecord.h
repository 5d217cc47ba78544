#pragma once
// What a multipart upload that did not finish leaves behind, so that the same
// command run again continues it: the upload's id, how the file was cut, and
// the parts that went up. The storage's own list of parts is what counts; the
// record says which upload to ask about and for which bytes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvan::publisher {

struct UploadRecord {
  std::string Bucket;  // the bucket's address, as BucketAddress::Describe gives it
  std::string Key;
  std::string UploadId;
  std::uint64_t PartSize = 0;
  std::uint64_t Size = 0;
  std::string Sha256Hex;  // of the whole file
  std::vector<int> PartsDone;
};

// Creates `folder` (and those above it) when it is not there, its owner's alone.
void MakeOwnFolder(const std::filesystem::path& folder);

class UploadRecords {
 public:
  explicit UploadRecords(std::filesystem::path folder);
  // KORVAN_PUBLISH_STATE, else ~/.local/state/korvan-publish (%LOCALAPPDATA%\KorvanPublish on Windows);
  // raises plat::Exception when the user has no such folder.
  static std::filesystem::path DefaultFolder();
  const std::filesystem::path& Folder() const { return folder_; }

  // The record of an upload of `key` to `bucket`; nothing when there is none
  // or it does not read whole.
  std::optional<UploadRecord> Find(const std::string& bucket, const std::string& key) const;
  // Written whole before it replaces an older one; raises plat::Exception.
  // The record's files are never opened through a link (plat::console::WriteOwnFile).
  void Save(const UploadRecord& record);
  // Notes a part as done (an appended line: a cut-short line is ignored).
  void AddPart(const UploadRecord& record, int part);
  void Remove(const std::string& bucket, const std::string& key);

 private:
  std::filesystem::path PathOf(const std::string& bucket, const std::string& key) const;
  std::filesystem::path folder_;
};

}  // namespace korvan::publisher
