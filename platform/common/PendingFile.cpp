#include "platform/PendingFile.h"

#include <cerrno>
#include <optional>
#include <utility>

namespace plat::fs {
namespace {

#ifdef _WIN32
constexpr std::uint32_t kAccessDenied = 5;  // ERROR_ACCESS_DENIED
#else
constexpr std::uint32_t kAccessDenied = EACCES;
#endif

// The target's own wording, whichever file the system named.
SystemError Reworded(const std::string& what, const SystemError& e) {
  return SystemError(what + " " + e.SystemText(), e.Code(), e.SystemText());
}

}  // namespace

PendingFile::PendingFile(std::string target) : target_(std::move(target)) {
  name_ = ScratchNameFor(target_);
  file_ = File::CreateNew(name_);
  owned_ = true;
}

PendingFile::PendingFile(Folder& folder, std::string leaf, std::string scratch)
    : folder_(&folder), target_(std::move(leaf)), name_(scratch.empty() ? target_ : std::move(scratch)) {
  try {
    file_ = folder.CreateNew(name_);
  } catch (const SystemError&) {
    // A scratch name the folder refuses (a folder by that name, a path the
    // system finds too long where the rule did not) gives way to a fresh one.
    if (name_ == target_) throw;
    name_ = folder.TempName();
    file_ = folder.CreateNew(name_);
  }
  owned_ = true;
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : folder_(other.folder_),
      target_(std::move(other.target_)),
      name_(std::move(other.name_)),
      file_(std::move(other.file_)),
      owned_(std::exchange(other.owned_, false)) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    Discard();
    folder_ = other.folder_;
    target_ = std::move(other.target_);
    name_ = std::move(other.name_);
    file_ = std::move(other.file_);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

PendingFile::~PendingFile() { Discard(); }

void PendingFile::Discard() noexcept {
  file_.Close();
  if (!owned_) return;
  owned_ = false;
  try {
    if (folder_)
      folder_->DeleteFile(name_);
    else
      DeleteFile(name_);
  } catch (...) {
    // Best effort: the failure that brought us here is the one to report.
  }
}

std::string PendingFile::Path() const { return folder_ ? folder_->PathOf(name_) : name_; }

void PendingFile::Commit() {
  file_.Close();
  if (name_ != target_) {
    if (folder_)
      folder_->ReplaceFile(name_, target_);
    else
      ReplaceFile(name_, target_);
  }
  owned_ = false;
}

void PendingFile::Release() {
  file_.Close();
  owned_ = false;
}

void WriteFileAtomic(std::string_view path, std::string_view bytes) {
  const std::string target(path);
  const std::string cannotCreate = "Cannot create file \"" + target + "\".";
  // Windows refuses to replace a read-only file (Wine run as root, and root
  // on POSIX, would not): refused before anything is written beside it.
  const std::uint32_t attributes = GetAttributes(path);
  if (attributes != 0xFFFFFFFFu && !(attributes & kAttrDirectory) && (attributes & kAttrReadOnly))
    throw SystemError(cannotCreate + " " + SystemErrorText(kAccessDenied), kAccessDenied,
                      SystemErrorText(kAccessDenied));
  std::optional<PendingFile> pending;
  try {
    pending.emplace(target);
  } catch (const SystemError& e) {
    throw Reworded(cannotCreate, e);
  }
  try {
    pending->Write(bytes.data(), bytes.size());
    pending->Flush();
  } catch (const SystemError& e) {
    throw Reworded("Cannot write file \"" + target + "\".", e);
  }
  pending->Commit();
}

}  // namespace plat::fs
