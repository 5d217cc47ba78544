// Windows refuses to replace the file of a running program; knowing that it
// runs lets the caller wait instead of failing at the first try.
#include "platform/win32/Handle.h"
#include "platform/win32/Win32.h"
// After windows.h:
#include <tlhelp32.h>

#include "platform/ProgramFile.h"
#include "platform/win32/Wide.h"

namespace plat::process {
namespace {

bool SameNoCase(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

// The full, long form of a path, so that "C:\PROGRA~1\x.exe" and
// "C:\Program Files\x.exe" compare equal.
std::wstring Canonical(const std::wstring& path) {
  std::wstring full(32768, L'\0');
  DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  std::wstring longer(32768, L'\0');
  n = GetLongPathNameW(full.c_str(), longer.data(), static_cast<DWORD>(longer.size()));
  if (n == 0 || n >= longer.size()) return full;
  longer.resize(n);
  return longer;
}

std::wstring_view FileNamePart(std::wstring_view path) {
  auto pos = path.find_last_of(L"\\/:");
  return pos == std::wstring_view::npos ? path : path.substr(pos + 1);
}

}  // namespace

bool IsProgramRunning(std::string_view path) {
  const std::wstring wide = Widen(path);
  DWORD attr = GetFileAttributesW(wide.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES || (attr & FILE_ATTRIBUTE_DIRECTORY)) return false;
  const std::wstring target = Canonical(wide);
  const std::wstring_view targetName = FileNamePart(target);

  win32::KernelHandle snapshot{CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
  if (!snapshot) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snapshot.Get(), &entry); ok; ok = Process32NextW(snapshot.Get(), &entry)) {
    entry.szExeFile[MAX_PATH - 1] = L'\0';
    // The snapshot names only the file; the full path is asked only of likely candidates.
    if (!SameNoCase(FileNamePart(entry.szExeFile), targetName)) continue;
    win32::KernelHandle process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID)};
    if (!process) continue;
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(process.Get(), 0, image.data(), &size)) continue;
    image.resize(size);
    if (SameNoCase(Canonical(image), target)) return true;
  }
  return false;
}

bool IsProgramImage(std::string_view head) { return head.substr(0, 2) == "MZ"; }

bool MakeProgramFile(std::string_view) { return true; }

}  // namespace plat::process
