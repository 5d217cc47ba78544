// Registers the product's twelve window messages, as every program of the
// product does at start, and prints each name with its number.
//   register_messages [GO_FILE [FIRST]]
// waits for GO_FILE to appear, so that a test can release several copies at
// one moment, and registers the names once beginning with name FIRST (0-11)
// before the product's own start-up, as another program of the product might.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/Messages.h"
#include "shared/UConstantes.h"

namespace {

template <typename Char>
int Run(int argc, Char** argv) {
  if (argc > 1) {
    const std::filesystem::path go(argv[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(go)) {
      if (std::chrono::steady_clock::now() > deadline) return 2;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  if (argc > 2) {
    const auto& all = korvan::MensagensRegistradas();
    const std::size_t first = std::stoul(std::filesystem::path(argv[2]).string()) % all.size();
    for (std::size_t i = 0; i < all.size(); ++i)
      plat::RegisterWindowMessage(all[(first + i) % all.size()].Nome);
  }
  korvan::InitConstantes();
  for (const korvan::RegisteredMessage& m : korvan::MensagensRegistradas()) {
    std::printf("%.*s 0x%04X\n", static_cast<int>(m.Nome.size()), m.Nome.data(), *m.Numero);
  }
  return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return Run(argc, argv); }
#else
int main(int argc, char** argv) { return Run(argc, argv); }
#endif
