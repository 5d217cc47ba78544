#include "launcher/state/PassCode.h"

#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "launcher/state/TextFile.h"

namespace korvan::state {

std::string ReadPassCode(const std::string& path) {
  if (!plat::fs::FileExists(path)) return {};
  TextLines text = LoadTextFile(path);
  // A file that is there but holds no line (zero bytes, or nothing before a
  // NUL) gives no pass code to take: the window can't be made ready.
  if (text.Lines.empty()) {
    throw plat::Exception("O arquivo \"" + path +
                          "\" não contém nenhuma linha: o PassCode não pode ser lido");
  }
  return std::move(text.Lines.front());
}

}  // namespace korvan::state
