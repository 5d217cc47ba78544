// Process entry of the launcher.
#include <exception>

#include "launcher/UMainForm.h"
#include "launcher/UserTexts.h"
#include "platform/GuiMain.h"
#include "platform/Window.h"
#include "shared/StartUp.h"

int KorvanGuiMain() {
  try {
    plat::ui::app::Initialize();
    korvan::RunSharedStartUp();
    plat::ui::app::SetTitle(korvan::texts::kAppTitle);
    TFormMain form;
    FormMain = &form;
    try {
      form.FormCreate();
    } catch (const std::exception& e) {
      // A window without border, caption or timer would stay forever: show
      // the error and end.
      plat::ui::app::ShowException(e.what());
      FormMain = nullptr;
      return 0;
    }
    plat::ui::app::Run(form.Window());
    FormMain = nullptr;
  } catch (const std::exception& e) {
    plat::ui::app::ShowException(e.what());
  }
  return 0;
}
