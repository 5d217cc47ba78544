#pragma once
// The update run's view of the installation's files: the high-water mark, the
// folders, the downloaded files and the archives among them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace korvan::update {

// A file being written. Write and Flush may come from a thread other than the
// run's (one at a time); Close may be called more than once.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  virtual void Write(const char* data, std::size_t size) = 0;  // all of it, or raises
  virtual void Flush() = 0;                                    // to stable storage, or raises
  virtual void Close() = 0;
};

// A new file beside its target, under the one scratch name of that target and row.
struct ScratchFile {
  std::string Path;
  std::unique_ptr<OutputFile> File;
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
  // Creates the scratch file of `target` for row `rowId`, clearing what an
  // earlier fetch of that row cut short left under that name; raises when it
  // cannot be created.
  virtual ScratchFile OpenScratch(const std::string& target, std::int32_t rowId) = 0;
  // Removes what a fetch of that row, in this run or a killed one, left under
  // its scratch name.
  virtual void ClearScratch(const std::string& target, std::int32_t rowId) = 0;
  // Puts `from` in the place of `to` in one step; raises.
  virtual void Replace(const std::string& from, const std::string& to) = 0;
  // False when there was nothing to delete or it could not be deleted.
  virtual bool Delete(const std::string& path) = 0;
  // Unpacks the archive into the folder that holds it and leaves the archive;
  // raises with the text the progress line shows.
  virtual void Unpack(const std::string& archive) = 0;
};

}  // namespace korvan::update
