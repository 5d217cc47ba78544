/*
 * Wraps Windows process facilities: lists the file names of running executables from a Toolhelp
 * snapshot, opens a file through the shell, and sleeps.
 */
#include "platform/win32/Handle.h"
#include "platform/win32/Win32.h"
// After windows.h:
#include <shellapi.h>
#include <tlhelp32.h>

#include "platform/Process.h"
#include "platform/win32/Wide.h"

namespace plat::process {

std::optional<std::vector<std::string>> SnapshotExeNames() {
  win32::KernelHandle snapshot{CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
  // A failed snapshot gives nullopt, unlike a snapshot with no processes.
  if (!snapshot) return std::nullopt;
  std::vector<std::string> names;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;  // 568 on x86-64
  for (BOOL ok = Process32FirstW(snapshot.Get(), &entry); ok; ok = Process32NextW(snapshot.Get(), &entry)) {
    // Forces a terminator in case the fixed-size name fills the array.
    entry.szExeFile[MAX_PATH - 1] = L'\0';
    names.push_back(Narrow(entry.szExeFile));
  }
  return names;
}

bool ShellOpen(std::string_view file, std::string_view parameters) {
  const std::wstring f = Widen(file);
  const std::wstring p = Widen(parameters);
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", f.c_str(), p.c_str(), nullptr, SW_SHOWNORMAL));
  // ShellExecuteW returns a value above 32 on success; 32 or less is an error code.
  return result > 32;
}

void SleepMs(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

}  // namespace plat::process
