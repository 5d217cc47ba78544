/*
 * Provides the Windows side of the console program: the argument list, UTF-8 console output, a
 * check whether standard error is a terminal, the per-user state folder and environment changes.
 * ReadOwnFile, WriteOwnFile and AppendOwnFile open their file through OpenOwn, which opens a
 * reparse point as itself and then refuses it, so a link in the folder is not followed. The two
 * writers share the chunked WriteAll. WriteNewPrivateFile instead creates a file that must not
 * exist yet, with an access list naming only the running user, and deletes it again if writing
 * fails. Failures are thrown as plat::Exception carrying the path and the system's error text.
 */
#include "platform/win32/Win32.h"
// After windows.h:
#include <io.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/CommandLine.h"
#include "platform/CommandLineRaw.h"
#include "platform/Console.h"
#include "platform/Error.h"
#include "platform/win32/Handle.h"
#include "platform/win32/Wide.h"

namespace plat::console {

// argc and argv are ignored; the list comes from splitting the raw command line with
// SplitCommandLine.
std::vector<std::string> Arguments(int, char**) { return SplitCommandLine(RawCommandLineParameters()); }

// Only the console's output code page is changed; the input code page is left as it was.
void UseUtf8Output() { SetConsoleOutputCP(CP_UTF8); }

// _isatty is nonzero only for a character device such as a console, so a redirect to a file or
// pipe gives false.
bool ErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

// The first argument is not used here; the folder is windowsName under LOCALAPPDATA.
std::string UserStateFolder(const std::string&, const std::string& windowsName) {
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  // An unset or empty LOCALAPPDATA gives an empty string rather than a relative path; an empty
  // result means no folder is known.
  if (!local || !*local) return {};
  return Narrow(local) + "\\" + windowsName;
}

void SetEnvironment(const std::string& name, const std::string& value) {
  const std::wstring wideName = Widen(name), wideValue = Widen(value);
  // Both the Win32 process environment and the C runtime's own copy are set, so the two ways of
  // reading it agree; if the Win32 call fails, the runtime copy is not tried.
  if (!SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str()) ||
      _wputenv_s(wideName.c_str(), wideValue.c_str()) != 0)
    throw plat::Exception("The environment variable " + name + " cannot be set");
}

namespace {

// Opens `path` without following a reparse point, and refuses one; an
// invalid handle when it is not there and may be (with `missingIsNone`).
win32::KernelHandle OpenOwn(const std::string& path, DWORD access, DWORD disposition, bool missingIsNone) {
  const std::wstring wide = Widen(path);
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link as itself, so the attribute check below sees it;
  // sharing is read-only, so no other writer can open the file while this handle is held.
  HANDLE raw = CreateFileW(wide.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (raw == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // The empty handle comes back only with missingIsNone, and only for a missing file or a
    // missing folder on the path; any other error throws.
    if (missingIsNone && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
      return win32::KernelHandle();
    throw plat::Exception("\"" + path + "\" cannot be opened: " + SystemErrorText(error));
  }
  win32::KernelHandle file(raw);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.Get(), &info))
    throw plat::Exception("\"" + path + "\" cannot be opened: " + SystemErrorText(GetLastError()));
  // The refusal happens after opening because the open itself cannot refuse a reparse point; the
  // handle closes as `file` unwinds.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    throw plat::Exception(
        "\"" + path +
        "\" is a link (a reparse point), which is not followed: remove it, or give a folder "
        "of your own");
  return file;
}

// Writes in pieces of at most 1 MiB so each length fits a DWORD; e.g. 2.5 MiB goes as 1 MiB, 1
// MiB, 0.5 MiB. A write that succeeds with zero bytes counts as a failure, since the loop would
// otherwise never end.
void WriteAll(HANDLE file, const std::string& path, std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1u << 20));
    if (!WriteFile(file, bytes.data() + at, want, &put, nullptr) || put == 0)
      throw plat::Exception("\"" + path + "\" could not be written: " + SystemErrorText(GetLastError()));
    at += put;
  }
}

}  // namespace

// A missing file and a failed read both give nullopt, so the caller cannot tell them apart; any
// other failure to open throws.
std::optional<std::string> ReadOwnFile(const std::string& path) {
  win32::KernelHandle file = OpenOwn(path, GENERIC_READ, OPEN_EXISTING, true);
  if (!file) return std::nullopt;
  std::string bytes;
  char buffer[8192];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
    // A successful read of zero bytes marks the end of the file.
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  return bytes;
}

void WriteOwnFile(const std::string& path, std::string_view bytes) {
  // Opened as it is, checked, and only then emptied: a reparse point is left alone.
  win32::KernelHandle file = OpenOwn(path, GENERIC_WRITE, OPEN_ALWAYS, false);
  // The handle starts at offset 0, so SetEndOfFile cuts an existing file to empty before the new
  // bytes go in.
  if (!SetEndOfFile(file.Get()))
    throw plat::Exception("\"" + path + "\" could not be written: " + SystemErrorText(GetLastError()));
  WriteAll(file.Get(), path, bytes);
}

void AppendOwnFile(const std::string& path, std::string_view bytes) {
  // OPEN_ALWAYS creates the file when it is missing, so the first append starts a new file.
  win32::KernelHandle file = OpenOwn(path, GENERIC_WRITE, OPEN_ALWAYS, false);
  LARGE_INTEGER end{};
  // A zero offset from FILE_END puts each append after whatever the file already holds.
  if (!SetFilePointerEx(file.Get(), end, nullptr, FILE_END))
    throw plat::Exception("\"" + path + "\" could not be written: " + SystemErrorText(GetLastError()));
  WriteAll(file.Get(), path, bytes);
}

void WriteNewPrivateFile(const std::string& path, std::string_view bytes) {
  const std::string name = "\"" + path + "\"";
  // The user who runs this owns it and alone has access, named by the
  // user's own SID: an elevated run would otherwise make the Administrators
  // group its owner ("owner rights" then meaning every administrator). The
  // folder's access list is not inherited.
  std::wstring user;
  {
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken))
      throw plat::Exception(name + " cannot be created: the user running this is unknown");
    win32::KernelHandle token(rawToken);
    // The buffer must hold the TOKEN_USER and its SID; if 256 bytes are too few,
    // GetTokenInformation fails and the user counts as unknown.
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD used = 0;
    LPWSTR text = nullptr;
    if (!GetTokenInformation(token.Get(), TokenUser, buffer, sizeof buffer, &used) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text))
      throw plat::Exception(name + " cannot be created: the user running this is unknown");
    // Copied into a wstring before LocalFree releases the string that ConvertSidToStringSidW
    // allocated.
    user = text;
    LocalFree(text);
  }
  // Owner and the single allow entry are the same SID; "P" marks the access list protected, so it
  // inherits nothing, and "FA" grants full file access.
  const std::wstring sddl = L"O:" + user + L"D:P(A;;FA;;;" + user + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                            nullptr))
    throw plat::Exception(name + " cannot be created: no access list for its owner alone");
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const std::wstring wide = Widen(path);
  // CREATE_NEW fails if anything is already at the path, and sharing 0 keeps every other open out
  // while the file is written.
  HANDLE raw =
      CreateFileW(wide.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  // The error is read straight after CreateFileW, before LocalFree can change the thread's last
  // error.
  const DWORD createError = GetLastError();
  LocalFree(descriptor);
  if (raw == INVALID_HANDLE_VALUE) {
    if (createError == ERROR_FILE_EXISTS || createError == ERROR_ALREADY_EXISTS)
      throw plat::Exception(name + " exists already: it is never replaced (choose another name)");
    throw plat::Exception(name + " cannot be created: " + SystemErrorText(createError));
  }
  bool written = true;
  DWORD error = 0;
  {
    win32::KernelHandle file(raw);
    // Same 1 MiB chunking as WriteAll, but the first failure is recorded instead of thrown, so the
    // half-written file can be removed below.
    for (std::size_t at = 0; at < bytes.size() && written;) {
      DWORD put = 0;
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1u << 20));
      if (!WriteFile(file.Get(), bytes.data() + at, want, &put, nullptr) || put == 0) {
        written = false;
        error = GetLastError();
      } else {
        at += put;
      }
    }
    // The data must reach the disk before the file counts as written.
    if (written && !FlushFileBuffers(file.Get())) written = false, error = GetLastError();
  }
  if (!written) {
    // The handle was closed at the end of the block above; with no sharing it has to be closed
    // before DeleteFileW can remove the file.
    DeleteFileW(wide.c_str());  // half a file is none
    throw plat::Exception(name + " could not be written: " + SystemErrorText(error));
  }
}

}  // namespace plat::console
