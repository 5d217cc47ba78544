// KorvanReplacer: started by the launcher during a self-update with the old
// and the new launcher's paths. It has no window; it reports to its log and
// always ends with 0, since nobody examines its exit code.
#include "platform/CommandLineRaw.h"
#include "platform/GuiMain.h"
#include "replacer/UReplacer.h"

int KorvanGuiMain() {
  korvan::log::DiagnosticLog log = ReplacerLog();
  try {
    ReplaceLauncher(plat::RawCommandLineParameters(), log);
  } catch (const std::exception& e) {
    log.Write(std::string("Unexpected error: ") + e.what());
  }
  log.Write("Finished.");
  return 0;
}
