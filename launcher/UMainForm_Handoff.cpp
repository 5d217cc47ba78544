// Self-update handoff: a new launcher and its replacer wait in the downloads
// folder; the replacer is started with both paths and the launcher ends.
#include "launcher/UMainForm.h"
#include "launcher/UserTexts.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "shared/InstallationPaths.h"
#include "shared/TextRules.h"

namespace {
using korvan::paths::kReplacer;
using korvan::paths::kWaitingLauncher;
using korvan::paths::kWaitingLauncherTested;
}  // namespace

void TFormMain::AtualizarZentaro() {
  if (!plat::fs::FileExists(kReplacer)) return;
  if (!plat::fs::FileExists(kWaitingLauncherTested)) return;
  flag_Terminar_App = true;
  NewCurrentLine(korvan::texts::kHandingOver);
  // Two blanks between the paths and no quotes: the replacer expects exactly this.
  const std::string parameters =
      korvan::FolderPart(plat::fs::ExecutablePath()) + "KorvanZentaro.exe  " + std::string(kWaitingLauncher);
  if (!plat::process::ShellOpen(kReplacer, parameters)) {
    // A replacer that cannot start (blocked, not a program) would end every
    // start here and the client would never run: say so and start normally.
    flag_Terminar_App = false;
    MarcarErro(" - ", korvan::texts::kReplacerNotStarted);
    return;
  }
  plat::ui::app::Terminate();
}
