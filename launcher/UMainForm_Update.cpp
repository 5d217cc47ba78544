// The update run, on this window: the engine does the work over the real
// services; the window shows its lines, marks and boxes, and its bar.
#include <chrono>

#include "launcher/UMainForm.h"
#include "launcher/UpdateServices.h"
#include "launcher/progress/StatusText.h"
#include "launcher/storage/TrustedKeys.h"
#include "platform/Process.h"

namespace {
// A few updates a second are enough for the eye and cost the fetch nothing.
constexpr std::chrono::milliseconds kProgressInterval{250};
}  // namespace

void TFormMain::BaixarAtualizacoes() {
  WithUpdateEngine([](korvan::update::UpdateRun& run) { run.Run(); });
}

void TFormMain::ConectarController() {
  WithUpdateEngine([](korvan::update::UpdateRun& run) { run.Connect(); });
}

void TFormMain::WithUpdateEngine(const std::function<void(korvan::update::UpdateRun&)>& step) {
  korvan::launcher::VexController controller(*oVex,
                                             [this](const std::string& text) { log_.Write("link", text); });
  const std::vector<std::string> trustedKeys = korvan::storage::TrustedKeys();
  korvan::launcher::BucketStorage storage(AmazonConnectionInfo1, trustedKeys);
  korvan::launcher::InstallationFiles files([this](std::size_t done, std::size_t total) {
    runProgress_.Extracting(done, total);
    ShowRunProgress(done == total);
  });
  runProgress_ = {};
  runMarkedRed_ = false;
  // The bar goes when the step is over, however it ended.
  struct Clear {
    TFormMain& form;
    ~Clear() {
      form.runProgress_.Finished();
      form.runMarkedRed_ = false;
      form.ShowRunProgress(true);
    }
  } clear{*this};
  korvan::update::RunSettings settings{gPassCode, gId_Login, {}};
  settings.Signed = !trustedKeys.empty();
  korvan::update::UpdateRun run(controller, storage, files, ProgressOnWindow(), settings);
  step(run);
  // A lookup that ran leaves the installation's login id here; one that was
  // skipped or failed leaves it as it was.
  gId_Login = run.LoginId();
}

void TFormMain::ShowRunProgress(bool now) {
  using Clock = korvan::progress::RunProgress::Clock;
  using Mode = plat::ui::ProgressView::Mode;
  using Stage = korvan::progress::RunStatus::Stage;
  const Clock::time_point at = Clock::now();
  // A new stage or the error state shows at once; counts wait their turn.
  const bool changed = runProgress_.Stage() != shownStage_ || runMarkedRed_ != shownRed_;
  if (!now && !changed && at - progressShown_ < kProgressInterval) return;
  progressShown_ = at;
  shownStage_ = runProgress_.Stage();
  shownRed_ = runMarkedRed_;
  plat::ui::ProgressView view;
  switch (runProgress_.Stage()) {
    case Stage::Idle:
      view.mode = Mode::Hidden;
      break;
    case Stage::Connecting:
      view.mode = Mode::Marquee;
      break;
    default:
      view.mode = runMarkedRed_ ? Mode::Error : Mode::Normal;
      view.fraction = runProgress_.Fraction();
  }
  view.text = korvan::progress::StatusText(runProgress_.Status(at));
  form_.ShowProgress(view);
  // Once per run of the program: whether the taskbar button took it.
  if (!taskbarLogged_ && view.mode != Mode::Hidden && !form_.TaskbarOutcome().empty()) {
    taskbarLogged_ = true;
    log_.Write("taskbar", form_.TaskbarOutcome());
  }
}

korvan::update::Progress TFormMain::ProgressOnWindow() {
  korvan::update::Progress progress;
  progress.Line = [this](const std::string& text) { NewCurrentLine(text); };
  progress.MarkRed = [this](const std::string& separator, const std::string& text) {
    MarcarErro(separator, text);
    runMarkedRed_ = true;
    ShowRunProgress(true);
  };
  progress.Message = [this](const std::string& text) { Mensagem(text); };
  progress.RowStarted = [this](const std::string& path) {
    Arquivo = path;
    runProgress_.RowStarted();
    ShowRunProgress(false);
    plat::ui::app::ProcessMessages();
  };
  progress.BytesReceived = [this](std::size_t count) {
    runProgress_.Received(count, korvan::progress::RunProgress::Clock::now());
    ShowRunProgress(false);
  };
  progress.Connecting = [this](bool underWay) {
    runProgress_.Connecting(underWay);
    ShowRunProgress(true);
  };
  progress.RowsListed = [this](std::size_t count) { runProgress_.RowsListed(count); };
  progress.RowBytes = [this](std::size_t index, std::uint64_t received, long long length) {
    runProgress_.RowBytes(index, received, length);
    ShowRunProgress(false);
  };
  progress.RowFetched = [this](const std::string& path, std::uint64_t bytes, std::chrono::milliseconds took) {
    using korvan::progress::FormatBytes;
    using korvan::progress::FormatCount;
    const auto ms = static_cast<std::uint64_t>(std::max<long long>(1, took.count()));
    log_.Write("fetched", path + " " + FormatCount(bytes) + " bytes em " + FormatCount(ms) + " ms, " +
                              FormatBytes(bytes * 1000 / ms) + "/s");
  };
  progress.QuietFailure = [this](std::exception_ptr error) { LogQuietFailure(error); };
  progress.Note = [this](const std::string& text) { log_.Write("note", text); };
  progress.Pause = [](std::chrono::milliseconds duration) {
    plat::process::SleepMs(static_cast<int>(duration.count()));
  };
  return progress;
}
