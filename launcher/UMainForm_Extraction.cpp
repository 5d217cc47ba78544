// Unpacking a downloaded archive into its own folder.
#include "UMainForm.h"
#include "extraction/ZipReader.h"
#include "platform/FileSystem.h"

void TFormMain::ExtrairZip(const std::string& path) {
  Label0 = &NewLabel("Extraindo arquivo " + path);
  try {
    try {
      korvan::extraction::ExtractAll(path, korvan::extraction::DestinationFolderOf(path));
      plat::fs::DeleteFile(path);
    } catch (const std::exception& e) {
      MarcarErro("", e.what());
    }
  } catch (...) {
    // Nothing from here may stop the update run.
    LogQuietFailure(std::current_exception());
  }
}
