// The Windows file system through its wide-character calls.
#include "platform/FileSystem.h"

#include "platform/PathText.h"
#include "platform/win32/DeferredFlush.h"
#include "platform/win32/Handle.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32.h"

namespace plat::fs {
namespace {

// Reads GetLastError itself, so it must be built right after the failing call, before anything
// else can overwrite the code.
SystemError LastError(const std::string& what) {
  DWORD code = GetLastError();
  return SystemError(what + " " + SystemErrorText(code), code, SystemErrorText(code));
}

void WriteAll(HANDLE h, std::string_view bytes, const std::string& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Each write is capped at 1 MiB, so the count always fits a DWORD even when the data exceeds 4
    // GiB.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr))
      throw LastError("Cannot write file \"" + path + "\".");
    // WriteFile may write fewer bytes than asked; the loop resumes from where it stopped.
    done += written;
  }
}

}  // namespace

bool FileExists(std::string_view path) {
  DWORD a = GetFileAttributesW(Widen(path).c_str());
  // A missing path or an unreadable one gives INVALID_FILE_ATTRIBUTES, so both checks answer false
  // rather than raise.
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(std::string_view path) {
  DWORD a = GetFileAttributesW(Widen(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool ForceDirectories(std::string_view path) {
  if (path.empty()) throw Exception("Unable to create directory: the path is empty");
  std::string full = ExpandFileName(path);
  while (full.size() > 3 && (full.back() == '\\' || full.back() == '/')) full.pop_back();
  if (DirectoryExists(full)) return true;
  std::string parent = path::TextBeforeLastSeparator(full);
  // Ancestors are made first, recursively; the climb stops at a drive-only parent such as "C:", or
  // when no separator is left to cut.
  if (parent.size() > 2 && parent != full) ForceDirectories(parent);
  // The result is not checked; the final DirectoryExists decides, so a directory another process
  // created meanwhile still counts as success.
  CreateDirectoryW(Widen(full).c_str(), nullptr);
  return DirectoryExists(full);
}

namespace {
// A file refused as in use may only be held by a batch that has yet to flush
// it: once the batches have, the call is made once more.
template <typename Call>
bool UnlessHeldByABatch(Call call) {
  if (call()) return true;
  // A target in use is refused as denied rather than shared.
  const DWORD code = GetLastError();
  // Other errors, or no batch waiting to flush, are passed on with the original code restored,
  // since FlushesPending may have changed it.
  if ((code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED) || !win32::FlushesPending()) {
    SetLastError(code);
    return false;
  }
  win32::AwaitPendingFlushes();
  // Exactly one retry; if it fails too, its own error is what the caller sees.
  return call();
}
}  // namespace

std::string SystemPathOfHost(std::string_view hostPath) { return std::string(hostPath); }

bool DeleteFile(std::string_view path) {
  const std::wstring wide = Widen(path);
  return UnlessHeldByABatch([&wide] { return ::DeleteFileW(wide.c_str()) != 0; });
}

std::string ReadWholeFile(std::string_view path) {
  std::string p(path);
  // Sharing write access lets the file be read even while another handle has it open for writing.
  win32::KernelHandle f{CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (!f) throw LastError("Cannot open file \"" + p + "\".");
  std::string data;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(f.Get(), buf, sizeof buf, &n, nullptr)) throw LastError("Cannot read file \"" + p + "\".");
    // A successful read of zero bytes is the end of the file.
    if (n == 0) break;
    data.append(buf, n);
  }
  return data;
}

namespace {
// Windows refuses to replace a read-only file; Wine run as root does not.
void RefuseReadOnly(std::string_view path, const std::string& p) {
  DWORD a = GetFileAttributesW(Widen(path).c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY)) {
    // The code is set by hand so that LastError reports a denial, before CREATE_ALWAYS or a move
    // could replace the file.
    SetLastError(ERROR_ACCESS_DENIED);
    throw LastError("Cannot create file \"" + p + "\".");
  }
}
}  // namespace

void WriteWholeFile(std::string_view path, std::string_view bytes) {
  std::string p(path);
  RefuseReadOnly(path, p);
  // Share mode 0 keeps every other handle out while writing; CREATE_ALWAYS empties an existing
  // file first.
  win32::KernelHandle f{CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (!f) throw LastError("Cannot create file \"" + p + "\".");
  WriteAll(f.Get(), bytes, p);
}

void ReplaceFile(std::string_view from, std::string_view to) {
  RefuseReadOnly(to, std::string(to));
  const std::wstring source = Widen(from), target = Widen(to);
  if (!UnlessHeldByABatch([&source, &target] {
        // MOVEFILE_WRITE_THROUGH returns only once the move has reached the disk; an existing
        // target is overwritten.
        return MoveFileExW(source.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
      }))
    throw LastError("Cannot replace file \"" + std::string(to) + "\".");
}

std::string ExecutablePath() {
  std::wstring buf(32768, L'\0');
  // A null module means the running executable; 32768 wide characters covers the longest
  // extended-length path.
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return Narrow(buf);
}

std::string CurrentDirectory() {
  std::wstring buf(32768, L'\0');
  // On success the count excludes the terminator; on failure it is 0 and the result is empty.
  DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
  buf.resize(n);
  return Narrow(buf);
}

std::string ExpandFileName(std::string_view path) {
  std::wstring in = Widen(path);
  std::wstring buf(32768, L'\0');
  DWORD n = GetFullPathNameW(in.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
  // Zero means failure and a count at or above the buffer's size means it was too small; in both
  // cases the input comes back unchanged.
  if (n == 0 || n >= buf.size()) return std::string(path);
  buf.resize(n);
  return Narrow(buf);
}

bool DriveExists(char letter) {
  // A root such as "D:\" is built from the letter; a letter with no drive gives DRIVE_NO_ROOT_DIR.
  wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', 0};
  return GetDriveTypeW(root) != DRIVE_NO_ROOT_DIR && GetDriveTypeW(root) != DRIVE_UNKNOWN;
}

}  // namespace plat::fs
