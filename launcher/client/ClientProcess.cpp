/*
 * Counts running processes whose executable name matches a given one, comparing ASCII upper-cased
 * names whole or by their file-name part, and starts the client through the system shell.
 */
#include "launcher/client/ClientProcess.h"

#include "platform/Process.h"
#include "shared/TextRules.h"

namespace korvan::client {

bool ProcessNameMatches(std::string_view exeName, std::string_view name) {
  const std::string wanted = korvan::UpperAscii(name);
  if (korvan::UpperAscii(exeName) == wanted) return true;
  // Example: "C:\x\A.EXE" fails the whole-name test against "a.exe" but matches here.
  return korvan::UpperAscii(korvan::FileNamePart(exeName)) == wanted;
}

std::int32_t ProcessRunningCount(std::string_view name) {
  auto names = plat::process::SnapshotExeNames();
  if (!names) return 0;
  std::int32_t count = 0;
  for (const auto& exe : *names)
    if (ProcessNameMatches(exe, name)) ++count;
  return count;
}

void LaunchClient() { plat::process::ShellOpen(kClientPath, ""); }

}  // namespace korvan::client
