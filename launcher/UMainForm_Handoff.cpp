// Self-update handoff: a new launcher and its replacer wait in the downloads
// folder; the replacer is started with both paths and the launcher ends.
#include "TextRules.h"
#include "UMainForm.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace {
constexpr const char* kReplacer = "C:\\Korvan\\Bin\\Client\\Downloads\\KorvanReplacer.exe";
// Tested with the folder in capitals; the file system ignores case.
constexpr const char* kWaitingLauncherTested = "C:\\Korvan\\Bin\\CLIENT\\Downloads\\KorvanZentaro.exe";
constexpr const char* kWaitingLauncher = "C:\\Korvan\\Bin\\Client\\Downloads\\KorvanZentaro.exe";
}  // namespace

void TFormMain::AtualizarZentaro() {
  if (!plat::fs::FileExists(kReplacer)) return;
  if (!plat::fs::FileExists(kWaitingLauncherTested)) return;
  flag_Terminar_App = true;
  NewLabel("Atualizando Korvan Zentaro.");
  // Two blanks between the paths and no quotes: the replacer expects exactly this.
  const std::string parameters = korvan::FolderPart(plat::fs::ExecutablePath()) + "KorvanZentaro.exe  " +
                                 kWaitingLauncher;
  plat::process::ShellOpen(kReplacer, parameters);
  plat::ui::app::Terminate();
}
