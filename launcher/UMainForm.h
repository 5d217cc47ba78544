#pragma once
// The launcher's only window: the splash screen with its progress log, and the
// home of the whole start sequence and update run.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controller/UConexao_VEX_Server.h"
#include "launcher/BusyCursor.h"
#include "launcher/progress/RunProgress.h"
#include "launcher/storage/GetObject.h"
#include "launcher/update/Progress.h"
#include "launcher/update/UpdateRun.h"
#include "platform/Window.h"
#include "shared/log/DiagnosticLog.h"

class TFormMain {
 public:
  // Builds the window and its components as the window resource lays them out.
  TFormMain();
  ~TFormMain();
  TFormMain(const TFormMain&) = delete;
  TFormMain& operator=(const TFormMain&) = delete;

  plat::ui::Form& Window() { return form_; }

  // Window events.
  void FormCreate();
  void FormActivate();
  void TimerStartTimer();
  bool FormClose();

  // Progress log.
  plat::ui::Label& NewLabel(const std::string& caption);

  // Update engine.
  void AtualizarZentaro();
  // Why the launcher waiting at `waiting` must not be handed over to; "" when it may.
  std::string WhyNotHandOverTo(const std::string& waiting);
  void BaixarAtualizacoes();
  void ConectarController();
  void ExtrairZip(const std::string& path);
  std::int32_t ProcessRunningCount(const std::string& name);

 private:
  plat::ui::Form form_;

  // The current progress line: the one the next error mark goes on. Only
  // NewCurrentLine sets it, so a mark always lands on the latest line of a
  // step that can fail.
  plat::ui::Label* Label0 = nullptr;
  // A new progress line (NewLabel) that becomes Label0.
  void NewCurrentLine(const std::string& caption);
  // The error mark on Label0: red, and the error text after its text.
  void MarcarErro(const std::string& separator, const std::string& errorText);
  // Runs `step` on the update engine over the controller (oVex), the bucket
  // and the installation's files, reporting on this window.
  void WithUpdateEngine(const std::function<void(korvan::update::UpdateRun&)>& step);
  korvan::update::Progress ProgressOnWindow();
  // The bar, its text and the taskbar from where the run stands: at once when
  // `now` or at a new stage, else at most a few times a second, so that the
  // fetch never waits on it.
  void ShowRunProgress(bool now);
  void Mensagem(const std::string& text);
  // An error that ends a step quietly still leaves its text in the
  // diagnostic log, as a record of its own; the window shows nothing of it.
  void LogQuietFailure(std::exception_ptr error) noexcept;

 public:
  // Components.
  plat::ui::Label* Label1 = nullptr;  // the "V2" mark
  std::unique_ptr<plat::ui::Timer> TimerStart;
  korvan::storage::AmazonConnectionInfo AmazonConnectionInfo1;
  korvan::launcher::BusyCursor Cursor1;  // the wait cursor while oVex's connection works

  // State.
  std::unique_ptr<TConexaoVex> oVex;
  std::int32_t gId_Login = 0;
  bool flag_Terminar_App = false;
  std::string gPastaBase;
  std::string gArq_PassCode;
  std::string gPassCode;
  std::unique_ptr<std::vector<plat::ui::Label*>> ListaLabel;  // made by FormCreate
  std::string Arquivo;

 private:
  korvan::log::DiagnosticLog log_;
  bool sequenceRunning_ = false;
  korvan::progress::RunProgress runProgress_;
  std::chrono::steady_clock::time_point progressShown_{};
  bool runMarkedRed_ = false;
  korvan::progress::RunStatus::Stage shownStage_ = korvan::progress::RunStatus::Stage::Idle;
  bool shownRed_ = false;
  bool taskbarLogged_ = false;
};

extern TFormMain* FormMain;
