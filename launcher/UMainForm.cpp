/*
 * Runs the launcher's single window. The constructor builds the form, its version label, a 100 ms
 * start timer and the close handler, and sends message boxes to the launcher log. FormCreate must
 * follow: it prepares folders, logo and pass code, creates the controller connection with the
 * form's busy cursor, and enables the timer. The timer's first tick runs the whole start sequence
 * once and ends the program; NewLabel and MarcarErro report its progress as stacked lines.
 */
#include "launcher/UMainForm.h"

#include "launcher/UserTexts.h"
#include "launcher/client/ClientProcess.h"
#include "launcher/progress/ProgressLayout.h"
#include "launcher/resources/SplashPicture.h"
#include "launcher/state/Bitmap.h"
#include "launcher/state/Folders.h"
#include "launcher/state/PassCode.h"
#include "platform/Error.h"
#include "shared/InstallationPaths.h"

// Set and cleared by the process entry around the form's lifetime.
TFormMain* FormMain = nullptr;

namespace {
// The window resource: client area 626 x 459 at load; FormCreate makes it 482 high.
constexpr int kClientWidth = 626;
constexpr int kClientHeightAtLoad = 459;
// 23 more than at load (482 - 459).
constexpr int kClientHeight = 482;
constexpr std::string_view kLogFile = korvan::paths::kLauncherLog;
}  // namespace

TFormMain::TFormMain()
    : form_(korvan::texts::kFormCaption, kClientWidth, kClientHeightAtLoad), log_(std::string(kLogFile)) {
  form_.SetPicture(korvan::resources::SplashPictureBmp());
  Label1 = &form_.AddLabel();
  Label1->SetFixedSize(33, 33);
  Label1->SetFontSize(20);
  Label1->SetCaption(korvan::texts::kVersionMark);
  Label1->SetLeft(583);
  Label1->SetTop(6);
  TimerStart = std::make_unique<plat::ui::Timer>(100, [this] { TimerStartTimer(); });
  form_.OnActivate = [this] { FormActivate(); };
  form_.OnClose = [this] { return FormClose(); };
  // Captures this, so the destructor clears it before the form goes.
  plat::ui::SetBoxObserver([this](std::string_view kind, std::string_view text) { log_.Write(kind, text); });
}

TFormMain::~TFormMain() { plat::ui::SetBoxObserver(nullptr); }

void TFormMain::FormCreate() {
  AmazonConnectionInfo1 = korvan::storage::CompiledInConnectionInfo();
  flag_Terminar_App = false;
  gPastaBase = std::string(korvan::paths::kBase);
  gArq_PassCode = std::string(korvan::state::kArqPassCode);
  // Folders first: the logo and the pass code file live under them.
  korvan::state::EnsureInstallationFolders(gPastaBase);
  korvan::state::WriteLogoFile(std::string(korvan::state::kArqLogo), korvan::resources::SplashPictureBmp());
  gPassCode = korvan::state::ReadPassCode(gArq_PassCode);
  oVex = std::make_unique<TConexaoVex>();
  // Points at the form's own member, so oVex must not outlive the form.
  oVex->Busy = &Cursor1;
  ListaLabel = std::make_unique<std::vector<plat::ui::Label*>>();
  form_.SetHeight(kClientHeight);
  // Enabled last, once all the state the sequence reads exists.
  TimerStart->SetEnabled(true);
}

void TFormMain::FormActivate() {}

bool TFormMain::FormClose() {
  // A close request while the start sequence runs (it lets messages through
  // once per file) would pull the controller connection from under it; the
  // sequence ends the program itself when it is done.
  if (sequenceRunning_) return false;
  oVex.reset();
  return true;
}

void TFormMain::TimerStartTimer() {
  // Off before anything else, so messages let through during the sequence cannot start it a second
  // time.
  TimerStart->SetEnabled(false);
  sequenceRunning_ = true;
  // Clears the flag on every way out, exceptions included; otherwise FormClose would refuse every
  // later close.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{sequenceRunning_};

  NewLabel(korvan::texts::kStarting);
  AtualizarZentaro();
  // The program then ends without launching the client.
  if (flag_Terminar_App) {
    plat::ui::app::Terminate();
    return;
  }
  // Updates are fetched only when no client process is running (a count of zero or less).
  if (ProcessRunningCount(std::string(korvan::client::kClientProcessName)) <= 0) BaixarAtualizacoes();
  korvan::client::LaunchClient();
  log_.Write("client", std::string(korvan::client::kClientPath));
  plat::ui::app::Terminate();
}

plat::ui::Label& TFormMain::NewLabel(const std::string& caption) {
  plat::ui::Label& line = form_.AddLabel();
  ListaLabel->push_back(&line);
  line.SetLeft(10);
  line.SetCaption(caption);
  line.SetFontSize(8);
  const int count = static_cast<int>(ListaLabel->size());
  const int height = ListaLabel->front()->Height();
  // Every line is placed again from its index and the new count, all using the first line's
  // height.
  for (int i = 0; i < count; ++i) (*ListaLabel)[i]->SetTop(korvan::progress::LineTop(i, count, height));
  log_.Write("line", caption);
  return *ListaLabel->back();
}

// MarcarErro colours Label0, so a NewCurrentLine call must come before it.
void TFormMain::NewCurrentLine(const std::string& caption) { Label0 = &NewLabel(caption); }

void TFormMain::MarcarErro(const std::string& separator, const std::string& errorText) {
  Label0->SetFontColor(plat::ui::kRed);
  // Example: "Loading" with separator " - " and error "timeout" becomes "Loading - timeout".
  Label0->SetCaption(Label0->Caption() + separator + errorText);
  log_.Write("red", Label0->Caption());
}

void TFormMain::Mensagem(const std::string& text) { plat::ui::ShowMessage(text); }

void TFormMain::LogQuietFailure(std::exception_ptr error) noexcept {
  // Never raises; an error without text is logged with the fallback phrase.
  log_.Write("caught", plat::ErrorText(error, "an error that carries no text"));
}

std::int32_t TFormMain::ProcessRunningCount(const std::string& name) {
  return korvan::client::ProcessRunningCount(name);
}
