// The custom actions of the Korvan Zentaro setup package. Windows Installer
// loads this DLL from the package's Binary table and calls the entries below;
// it imports only system DLLs, and its C++ runtime is linked in.
#include <windows.h>
// windows.h first: the installer's headers build on its types.
#include <msi.h>
#include <msiquery.h>

#include <string>
#include <string_view>

#include "installer/actions/PassCodeLine.h"
#include "shared/InstallationPaths.h"

namespace {

std::wstring Widen(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// One line in the installer's log; an error also shows in a box when setup
// has a user interface, and the installation then fails.
void Say(MSIHANDLE install, INSTALLMESSAGE kind, const std::wstring& text) {
  PMSIHANDLE record = MsiCreateRecord(1);
  // The text goes in a field, not in the template: a bracket in it is not
  // taken for a property.
  MsiRecordSetStringW(record, 0, L"[1]");
  MsiRecordSetStringW(record, 1, text.c_str());
  MsiProcessMessage(install, kind, record);
}

UINT Fail(MSIHANDLE install, const std::wstring& text) {
  Say(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), L"Korvan Zentaro setup: " + text);
  return ERROR_INSTALL_FAILURE;
}

std::wstring SystemText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring out = n ? std::wstring(text, n) : L"";
  LocalFree(text);
  while (!out.empty() && (out.back() == L'\n' || out.back() == L'\r' || out.back() == L' ')) out.pop_back();
  return L"error " + std::to_wstring(code) + (out.empty() ? L"" : L": " + out);
}

// A deferred action sees only CustomActionData, which the immediate action
// of the same name set from PASSCODE.
bool ActionData(MSIHANDLE install, std::wstring& value) {
  DWORD size = 0;
  wchar_t none[1] = L"";
  UINT rc = MsiGetPropertyW(install, L"CustomActionData", none, &size);
  if (rc == ERROR_SUCCESS) {
    value.clear();
    return true;
  }
  if (rc != ERROR_MORE_DATA) return false;
  value.assign(++size, L'\0');
  rc = MsiGetPropertyW(install, L"CustomActionData", value.data(), &size);
  value.resize(size);
  return rc == ERROR_SUCCESS;
}

std::wstring ParentOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

// Writes `bytes` as the whole of `path`: first beside it, then moved over it,
// so that a failure half-way never leaves the launcher a short or empty file.
DWORD WriteWhole(const std::wstring& path, const std::string& bytes) {
  for (const std::wstring& folder : {ParentOf(ParentOf(path)), ParentOf(path)}) {
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return GetLastError();
  }
  const std::wstring beside = path + L".new";
  HANDLE file =
      CreateFileW(beside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size() && FlushFileBuffers(file);
  const DWORD writeError = ok ? ERROR_SUCCESS : GetLastError();
  CloseHandle(file);
  if (!ok) {
    DeleteFileW(beside.c_str());
    return writeError ? writeError : ERROR_WRITE_FAULT;
  }
  // A read-only pass code file is still this setup's to replace.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!MoveFileExW(beside.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    DeleteFileW(beside.c_str());
    return error;
  }
  return ERROR_SUCCESS;
}

}  // namespace

// Deferred, not impersonated: writes the pass code given to setup (PASSCODE,
// handed over as CustomActionData) as the first line of the file the launcher
// reads it from. Refuses a pass code that the launcher would read back as
// anything else, and so fails the installation.
extern "C" __declspec(dllexport) UINT __stdcall WritePassCode(MSIHANDLE install) {
  try {
    std::wstring passCode;
    if (!ActionData(install, passCode))
      return Fail(install, L"PASSCODE could not be read from the installer.");
    const std::wstring path = Widen(korvan::paths::kPassCode);
    const korvan::installer::PassCodeLine line = korvan::installer::MakePassCodeLine(passCode, GetACP());
    if (!line.refusal.empty())
      return Fail(install, L"PASSCODE refused: " + line.refusal + L". Nothing was written to " + path + L".");
    if (const DWORD error = WriteWhole(path, line.bytes))
      return Fail(install,
                  L"the pass code could not be written to " + path + L" (" + SystemText(error) + L").");
    Say(install, INSTALLMESSAGE_INFO, L"Korvan Zentaro setup: wrote the pass code to " + path + L".");
    return ERROR_SUCCESS;
  } catch (...) {
    return Fail(install, L"the pass code could not be written (out of memory).");
  }
}
