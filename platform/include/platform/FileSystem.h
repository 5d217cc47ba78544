#pragma once
// File system service. Paths are Windows paths in UTF-8 ("C:\Korvan\Temp\x.txt").
// On POSIX each drive letter maps to a folder (KORVAN_DRIVE_C, ...; see
// platform/posix/DriveMapping.h), and an existing name is found whatever its
// letter case, as on Windows.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Error.h"

namespace plat::fs {

bool FileExists(std::string_view path);  // a file; a folder does not count
bool DirectoryExists(std::string_view path);
// Creates the folder and its missing parents; false when it could not.
// An empty path is an error (plat::Exception), as callers rely on.
bool ForceDirectories(std::string_view path);
bool DeleteFile(std::string_view path);  // false when it could not

// Whole-file helpers; failures raise SystemError.
std::string ReadWholeFile(std::string_view path);
void WriteWholeFile(std::string_view path, std::string_view bytes);  // create or replace in place
// Writes beside the target, flushes to disk, then renames over it: readers see
// the old content or the new one, never a mix, even after a crash. A
// PendingFile (PendingFile.h) for bytes at hand.
void WriteFileAtomic(std::string_view path, std::string_view bytes);
// Renames over an existing target in one step (MoveFileEx REPLACE_EXISTING / rename).
void ReplaceFile(std::string_view from, std::string_view to);
// The fixed scratch name of `path`, from its text alone: `path` + ".~kz", or,
// where that would be too long for the file system, a short name made from the
// target's name ("~kz" + 16 hex digits + ".~kz") in its folder, as a full path.
// Every run arrives at the same name, so what one cut short is found and
// cleared by the next.
std::string FixedScratchNameOf(std::string_view path);
// The name under which a new version of `path` is written before it replaces
// it: FixedScratchNameOf(path), cleared of what a write cut short left there;
// a fresh name in the same folder ("~kz" + 13 hex digits + ".~kz") when that
// leftover cannot be cleared (held open).
std::string ScratchNameFor(std::string_view path);

// The system's path of a path of this computer (a host path, as a command
// line or std::filesystem gives it): itself on Windows; on POSIX the Windows
// path under the mapped drive that holds it, else under Z:, the host's root.
std::string SystemPathOfHost(std::string_view hostPath);

std::string ExecutablePath();                       // full Windows path of the running program
std::string CurrentDirectory();                     // Windows path, no trailing backslash (except a root)
std::string ExpandFileName(std::string_view path);  // relative → full, against the current folder
bool DriveExists(char letter);
std::uint64_t FreeBytes(std::string_view path);  // free space of the drive holding path; max on error

// Attributes in Windows' bit values. POSIX keeps only read-only, as the write bits.
inline constexpr std::uint32_t kAttrReadOnly = 0x01;
inline constexpr std::uint32_t kAttrHidden = 0x02;
inline constexpr std::uint32_t kAttrSystem = 0x04;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrNormal = 0x80;
bool SetAttributes(std::string_view path, std::uint32_t attributes);
std::uint32_t GetAttributes(std::string_view path);  // 0xFFFFFFFF when missing

struct LocalTime {
  int year, month, day, hour, minute, second;
};
// Last-write time as seconds since 1970 UTC; -1 when missing.
std::int64_t LastWriteUnix(std::string_view path);
// Size in bytes of a file; -1 when missing or not a file.
std::int64_t FileSizeOf(std::string_view path);

// A file handle, move-only, closed by its destructor. On POSIX the sharing
// modes below are played by flock on the open file, held until it is closed.
class File {
 public:
  // Open for reading; others may read but not write while it is open.
  static File OpenRead(std::string_view path);
  // Create or replace; nobody else may open it while it is written.
  static File CreateExclusive(std::string_view path);
  // Create a file that must not exist yet.
  static File CreateNew(std::string_view path);
  // Open for appending, creating it when missing; others may read it.
  static File OpenAppend(std::string_view path);
  // Open an existing plain file to read and write it, at its start; nobody
  // else may open it meanwhile. A link (even to a file) or a folder is refused.
  static File OpenWrite(std::string_view path);

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  std::size_t Read(void* buffer, std::size_t count);  // 0 at end; raises SystemError
  void ReadExact(void* buffer, std::size_t count);    // raises on a short read
  void Write(const void* buffer, std::size_t count);  // all or raises SystemError
  void Seek(std::uint64_t position);
  std::uint64_t Size() const;
  // Cuts the file to `size` bytes (or lengthens it with zeros) and moves to its end.
  void Truncate(std::uint64_t size);
  void Flush();  // to stable storage
  void Close();
  // Sets last-write (and on Windows creation) time from a local wall-clock
  // time, converted to UTC with the time-zone rules for that date, through this
  // handle of a file opened for writing; set it after the last Write.
  bool SetTimesLocal(const LocalTime& t);

 private:
  friend class Folder;
  friend class MappedFile;
  friend class DurableBatch;
  // The system's handle: a HANDLE on Windows, a file descriptor on POSIX.
  static constexpr std::intptr_t kClosed = -1;  // INVALID_HANDLE_VALUE; no descriptor
  std::intptr_t handle_ = kClosed;
};

// A folder that many files are written into in one run, as an extraction does.
// It is resolved once and, on POSIX, the names it holds are read once and kept
// up to date as files are created, replaced and removed through it, so a file
// costs no lookup of its own. Names that others add meanwhile may be missed:
// keep one only for such a run. Each call acts as its path-based namesake does
// on PathOf(name), with the same errors, except that ReplaceFile leaves making
// the rename durable to a DurableBatch: one flush for the whole run.
class Folder {
 public:
  explicit Folder(std::string fullPath);  // a full Windows path, e.g. from ExpandFileName
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();
  const std::string& Path() const { return path_; }
  std::string PathOf(std::string_view name) const;
  // False when the folder could not be read (missing, not a folder, no access):
  // every call then looks its name up on disk.
  bool Listed() const;

  std::uint32_t GetAttributes(std::string_view name) const;
  File CreateNew(std::string_view name);
  bool DeleteFile(std::string_view name);
  void ReplaceFile(std::string_view from, std::string_view to);
  bool SetAttributes(std::string_view name, std::uint32_t attributes);
  std::string TempName() const;  // an unused name ending in ".~kz"
  // As ScratchNameFor: the name part of FixedScratchNameOf(PathOf(name)),
  // cleared of what a write cut short left there; a fresh TempName when that
  // leftover cannot be cleared.
  std::string ScratchNameFor(std::string_view name);
  // A name made in the folder by other means, such as a subfolder.
  void Remember(std::string_view name);

 private:
  friend class DurableBatch;
  struct Listing;  // what the realisation keeps of the folder (POSIX: its names)
  std::string path_;
  std::unique_ptr<Listing> listing_;
};

// Files written in one go (an unpacked archive) made durable together, before
// anything records that they are in place. POSIX: one syncfs per file system
// touched, which covers the data and the folder entries of every file at the
// cost of about one sync; a flush per file costs a disk round trip each.
// Windows: each file is flushed through a second handle on threads of the
// batch, many at once (a volume can only be flushed with administrator
// rights); renames are written through, and a rename or delete of a file the
// batch still holds waits for its flush. Move-only.
class DurableBatch {
 public:
  DurableBatch();
  DurableBatch(DurableBatch&& other) noexcept;
  DurableBatch& operator=(DurableBatch&& other) noexcept;
  DurableBatch(const DurableBatch&) = delete;
  DurableBatch& operator=(const DurableBatch&) = delete;
  ~DurableBatch();

  // Before the first file is written into `folder`, so that a write error the
  // system meets later on its own is reported by Commit.
  void AddFolder(const Folder& folder);
  // After a file's last write, while it is still open. Raises SystemError.
  void AddFile(File& file);
  // Everything added reaches stable storage. Raises SystemError ("Stream write error").
  void Commit();

 private:
  struct Pending;  // what the realisation keeps until Commit (POSIX: the file systems)
  std::unique_ptr<Pending> pending_;
};

}  // namespace plat::fs
