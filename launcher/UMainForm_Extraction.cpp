// Unpacking a downloaded archive into its own folder: one step of the update engine.
#include "launcher/UMainForm.h"

void TFormMain::ExtrairZip(const std::string& path) {
  WithUpdateEngine([&path](korvan::update::UpdateRun& run) { (void)run.UnpackArchive(path); });
}
