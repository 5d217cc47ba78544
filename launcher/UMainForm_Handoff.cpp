// Self-update handoff: a new launcher and its replacer wait in the downloads
// folder; the replacer is started with both paths and the launcher ends.
#include "launcher/UMainForm.h"
#include "launcher/UserTexts.h"
#include "launcher/storage/TrustedKeys.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "shared/InstallationPaths.h"
#include "shared/TextRules.h"
#include "shared/trust/ProgramKeys.h"

namespace {
using korvan::paths::kReplacer;
using korvan::paths::kWaitingLauncher;
using korvan::paths::kWaitingLauncherTested;
}  // namespace

std::string TFormMain::WhyNotHandOverTo(const std::string& waiting) {
  const std::vector<std::string> ours = korvan::storage::TrustedKeys();
  if (ours.empty()) return {};
  try {
    return korvan::trust::WhyNotHandOver(ours, korvan::trust::KeysInProgram(waiting));
  } catch (const std::exception& e) {
    return std::string("it cannot be read: ") + e.what();
  }
}

void TFormMain::AtualizarZentaro() {
  if (!plat::fs::FileExists(kReplacer)) return;
  if (!plat::fs::FileExists(kWaitingLauncherTested)) return;
  flag_Terminar_App = true;
  NewCurrentLine(korvan::texts::kHandingOver);
  if (const std::string why = WhyNotHandOverTo(std::string(kWaitingLauncher)); !why.empty()) {
    // Signed or not, a launcher that trusts none of our keys would take
    // anyone's updates from its first run: it goes, and this start goes on.
    flag_Terminar_App = false;
    log_.Write("refused",
               "The waiting launcher " + std::string(kWaitingLauncher) + " is not handed over: " + why);
    MarcarErro(" - ", korvan::texts::kLauncherRefused);
    if (!plat::fs::DeleteFile(kWaitingLauncher))
      log_.Write("refused", "The refused launcher cannot be deleted; the next start refuses it again.");
    return;
  }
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
