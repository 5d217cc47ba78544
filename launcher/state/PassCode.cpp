#include "launcher/state/PassCode.h"

#include "launcher/UserTexts.h"
#include "launcher/state/TextFile.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"

namespace korvan::state {

std::string ReadPassCode(const std::string& path) {
  if (!plat::fs::FileExists(path)) return {};
  TextLines text = LoadTextFile(path);
  // A file that is there but holds no line (zero bytes, or nothing before a
  // NUL) gives no pass code to take: the window can't be made ready.
  if (text.Lines.empty()) {
    std::string message = texts::kPassCodeFileEmpty;
    message.replace(message.find("%1"), 2, path);
    throw plat::Exception(message);
  }
  return std::move(text.Lines.front());
}

}  // namespace korvan::state
