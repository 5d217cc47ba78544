#pragma once
// The launcher's only window: the splash screen with its progress log, and the
// home of the whole start sequence.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Window.h"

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
  std::int32_t ProcessRunningCount(const std::string& name);

 private:
  plat::ui::Form form_;

 public:
  // Components.
  plat::ui::Label* Label1 = nullptr;  // the "V2" mark
  std::unique_ptr<plat::ui::Timer> TimerStart;

  // State.
  std::int32_t gId_Login = 0;
  bool flag_Terminar_App = false;
  std::string gPastaBase;
  std::string gArq_PassCode;
  std::string gPassCode;
  std::unique_ptr<std::vector<plat::ui::Label*>> ListaLabel;  // made by FormCreate
  plat::ui::Label* Label0 = nullptr;
  std::string Arquivo;

 private:
  bool sequenceRunning_ = false;
};

extern TFormMain* FormMain;
