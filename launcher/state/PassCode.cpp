#include "launcher/state/PassCode.h"

#include <string>
#include <string_view>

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
    const std::string_view message = texts::kPassCodeFileEmpty;
    const std::size_t at = message.find("%1");
    throw plat::Exception(std::string(message.substr(0, at)) + path + std::string(message.substr(at + 2)));
  }
  return std::move(text.Lines.front());
}

}  // namespace korvan::state
