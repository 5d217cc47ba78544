#pragma once
// The update run's view of the installation's files: the high-water mark, the
// folders, the downloaded files and the archives among them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/state/ResumeRecord.h"
#include "launcher/update/Storage.h"
#include "platform/Error.h"
#include "platform/MappedFile.h"

namespace korvan::update {

// Raised by Unpack when the disk failed the unpack, not the archive (no room
// left, a write refused, too many files open): a later run may well unpack it.
class UnpackInterrupted : public plat::Exception {
 public:
  using plat::Exception::Exception;
};

// A file being written. Write and Flush may come from a thread other than the
// run's (one at a time); Close may be called more than once.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  virtual void Write(const char* data, std::size_t size) = 0;  // all of it, or raises
  virtual void Flush() = 0;                                    // to stable storage, or raises
  virtual void Close() = 0;
  // Cuts the file to `size` bytes; the next Write follows them.
  virtual void Truncate(std::uint64_t size) = 0;
  // Hands its first `size` bytes to `into`, in pieces; the next Write still
  // goes to the end.
  virtual void ReadBack(std::uint64_t size, const BodySink& into) = 0;
  // Sizes the file to `size` bytes and hands them out as memory to write, as
  // a delta is rebuilt (it reads back what it wrote). The view lasts until
  // Flush, which writes it back first, Truncate or Close. Null when this file
  // cannot be mapped.
  virtual char* Map(std::uint64_t size) {
    (void)size;
    return nullptr;
  }
};

// A file beside its target, under the one scratch name of that target and
// row, with the record beside it that lets a later fetch extend it.
struct ScratchFile {
  std::string Path;
  // Empty when no record can be kept for this file (a name the record's rule
  // does not reach): it is never resumed.
  std::string Record;
  std::unique_ptr<OutputFile> File;
  // What an earlier fetch cut short kept: the file holds Kept.Bytes bytes of
  // the object Kept.ETag, the next ones follow. Bytes 0 for a new file.
  state::ResumeRecord Kept;
};

class Installation {
 public:
  virtual ~Installation() = default;

  // The mark, read and normalised on disk (a missing or invalid one becomes
  // 0); raises when it cannot be read or written back.
  virtual std::int32_t ReadMark() = 0;
  // The mark now stands at `id`; raises when it cannot be written.
  virtual void WriteMark(std::int32_t id) = 0;
  // Makes the folder with its missing parents unless it exists. Whether that
  // worked is not examined: a later write into it fails instead.
  virtual void MakeFolder(const std::string& path) = 0;
  // The scratch file of `target` for row `rowId`: what an earlier fetch of
  // `key` cut short kept there when its record vouches for it, else a new
  // file, clearing whatever that name held; raises when it cannot be created.
  virtual ScratchFile OpenScratch(const std::string& target, std::int32_t rowId, const std::string& key) = 0;
  // Makes the first `kept.Bytes` bytes of the scratch file durable, then
  // records them beside it in one step, so that a killed run is resumed from
  // there; Bytes 0 removes the record. True when a record now vouches for the
  // bytes: false when the file can have none, or this one cannot be written
  // down. May be called from a thread other than the run's, for a scratch
  // file that thread writes.
  virtual bool KeepScratch(ScratchFile& scratch, const state::ResumeRecord& kept) = 0;
  // For a row not reached: what a killed run left under its scratch name goes,
  // unless a record vouches for it (then a later run resumes it); a record
  // without its file goes too.
  virtual void ClearScratch(const std::string& target, std::int32_t rowId) = 0;
  // When the signed file now at `target` was published (UtcStamp); "" when
  // none is on record.
  virtual std::string PublishedAt(const std::string& target) = 0;
  // When the latest object of the storage key `key` put in place anywhere
  // was published; "" when none is on record.
  virtual std::string KeyPublishedAt(const std::string& key) = 0;
  // Records `published` for every target, and for `key` unless it is empty,
  // in one step, before they are put in place; raises when it cannot.
  virtual void RecordPublished(const std::vector<std::string>& targets, const std::string& key,
                               const std::string& published) = 0;
  // The file at `target`, mapped for reading, when a delta may rebuild its
  // next version from it: a file of a size that is patched, not an archive.
  // An empty one (no data) otherwise, or when it cannot be read.
  virtual plat::fs::MappedFile DeltaBase(const std::string& target) {
    (void)target;
    return {};
  }
  // Puts `from` in the place of `to` in one step; raises.
  virtual void Replace(const std::string& from, const std::string& to) = 0;
  // False when there was nothing to delete or it could not be deleted.
  virtual bool Delete(const std::string& path) = 0;
  // The files the archive's entries would be, in its order; raises as Unpack
  // does when it cannot be read.
  virtual std::vector<std::string> ArchiveTargets(const std::string& archive) = 0;
  // Unpacks the archive into the folder that holds it, but for the entries
  // whose files are in `leave` (as ArchiveTargets names them), and leaves the
  // archive; raises with the text the progress line shows: UnpackInterrupted
  // when the disk, not the archive, was at fault.
  virtual void Unpack(const std::string& archive, const std::vector<std::string>& leave) = 0;
};

}  // namespace korvan::update
