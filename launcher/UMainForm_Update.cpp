// The update run, on this window: the engine does the work over the real
// services; the window shows its lines, marks and boxes.
#include <chrono>

#include "UMainForm.h"
#include "UpdateServices.h"
#include "platform/Process.h"

void TFormMain::BaixarAtualizacoes() {
  WithUpdateEngine([](korvan::update::UpdateRun& run) { run.Run(); });
}

void TFormMain::ConectarController() {
  WithUpdateEngine([](korvan::update::UpdateRun& run) { run.Connect(); });
}

void TFormMain::BaixarArquivo(const std::string& arquivo) {
  WithUpdateEngine([&arquivo](korvan::update::UpdateRun& run) { run.FetchFile(arquivo); });
}

void TFormMain::WithUpdateEngine(const std::function<void(korvan::update::UpdateRun&)>& step) {
  korvan::launcher::VexController controller(*oVex);
  korvan::launcher::BucketStorage storage(AmazonConnectionInfo1);
  korvan::launcher::InstallationFiles files;
  korvan::update::UpdateRun run(controller, storage, files, ProgressOnWindow(), {gPassCode, gId_Login});
  step(run);
  // A lookup that ran leaves the installation's login id here; one that was
  // skipped or failed leaves it as it was.
  gId_Login = run.LoginId();
}

korvan::update::Progress TFormMain::ProgressOnWindow() {
  korvan::update::Progress progress;
  // Every line the engine adds is the one its next error mark goes on.
  progress.Line = [this](const std::string& text) { Label0 = &NewLabel(text); };
  progress.MarkRed = [this](const std::string& separator, const std::string& text) {
    MarcarErro(separator, text);
  };
  progress.Message = [this](const std::string& text) { Mensagem(text); };
  progress.RowStarted = [this](const std::string& path) {
    Arquivo = path;
    plat::ui::app::ProcessMessages();
  };
  progress.QuietFailure = [this](std::exception_ptr error) { LogQuietFailure(error); };
  progress.Note = [this](const std::string& text) { log_.Write("note", text); };
  progress.Pause = [](std::chrono::milliseconds duration) {
    plat::process::SleepMs(static_cast<int>(duration.count()));
  };
  return progress;
}
