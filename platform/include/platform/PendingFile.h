#pragma once
// "Write beside, then replace": a new version of a file is written to a
// scratch file beside it and put in its place in one rename, so that readers
// see the old content or the new one, never a mix, and a failed write leaves
// the old file as it was.
#include <string>
#include <string_view>

#include "platform/FileSystem.h"

namespace plat::fs {

// The scratch file of one target, created when it is made. Removed again on
// destruction unless committed or released. Commit does not flush: call Flush
// first, or add the file to a DurableBatch, as durability needs. Move-only.
class PendingFile {
 public:
  // Beside the path `target`, under ScratchNameFor(target). Raises SystemError.
  explicit PendingFile(std::string target);
  // In `folder`, for its file `leaf`, under the name `scratch` in that folder
  // (see Folder::ScratchNameFor), or a fresh TempName when that cannot be
  // created. An empty `scratch` writes `leaf` itself, exclusively: a target
  // that does not exist yet needs no rename. Raises SystemError.
  PendingFile(Folder& folder, std::string leaf, std::string scratch);
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  File& Out() { return file_; }
  // The full path of the file being written.
  std::string Path() const;
  void Write(const void* buffer, std::size_t count) { file_.Write(buffer, count); }
  void Flush() { file_.Flush(); }
  // Closes the file and puts it in the target's place. Raises SystemError;
  // the scratch file then stays, and Commit may be tried again.
  void Commit();
  // Closes the file and leaves it where it is, no longer ours to remove: a
  // later run goes on with it.
  void Release();

 private:
  void Discard() noexcept;

  Folder* folder_ = nullptr;  // else path-based
  std::string target_;        // a path, or a leaf name in folder_
  std::string name_;          // where the bytes are: the same kind of name
  File file_;
  bool owned_ = false;  // created by us and neither committed nor released
};

}  // namespace plat::fs
