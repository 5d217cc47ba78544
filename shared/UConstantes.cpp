/*
 * Defines the twelve message-number globals, each zero until start-up, and a table that pairs each
 * registered name with its global's address. InitConstantes walks that table and stores each
 * registration result through the stored pointer.
 */
#include "shared/UConstantes.h"

#include "platform/Messages.h"

namespace korvan {

std::uint32_t WM_KRV_APARENCIA = 0;
std::uint32_t WM_KRV_FOCAR = 0;
std::uint32_t WM_KRV_EXECUTEMENU = 0;
std::uint32_t WM_KRV_NAVEGADOR_ANTERIOR = 0;
std::uint32_t WM_KRV_NAVEGADOR_PROXIMO = 0;
std::uint32_t WM_KRV_NAVEGADOR_CLOSE = 0;
std::uint32_t WM_KRV_COMMUNICATION = 0;
std::uint32_t WM_KRV_LOCK_CTRL = 0;
std::uint32_t WM_KRV_UNLOCK_CTRL = 0;
std::uint32_t WM_KRV_SESSION_CLOSED = 0;
std::uint32_t WM_KRV_PING = 0;
std::uint32_t WM_KRV_PRESENCA = 0;

// The table is a function-local static, built once on the first call. Its pointers refer to the
// globals above, so every write through Numero lands in those globals.
const std::array<RegisteredMessage, 12>& MensagensRegistradas() {
  static const std::array<RegisteredMessage, 12> mensagens = {{
      {"WM_KRV_APARENCIA", &WM_KRV_APARENCIA},
      {"WM_KRV_FOCAR", &WM_KRV_FOCAR},
      {"WM_KRV_EXECUTEMENU", &WM_KRV_EXECUTEMENU},
      {"WM_KRV_NAVEGADOR_ANTERIOR", &WM_KRV_NAVEGADOR_ANTERIOR},
      {"WM_KRV_NAVEGADOR_PROXIMO", &WM_KRV_NAVEGADOR_PROXIMO},
      {"WM_KRV_NAVEGADOR_CLOSE", &WM_KRV_NAVEGADOR_CLOSE},
      {"WM_KRV_COMMUNICATION", &WM_KRV_COMMUNICATION},
      {"WM_KRV_LOCK_CTRL", &WM_KRV_LOCK_CTRL},
      {"WM_KRV_UNLOCK_CTRL", &WM_KRV_UNLOCK_CTRL},
      {"WM_KRV_SESSION_CLOSED", &WM_KRV_SESSION_CLOSED},
      {"WM_KRV_PING", &WM_KRV_PING},
      {"WM_KRV_PRESENCA", &WM_KRV_PRESENCA},
  }};
  return mensagens;
}

void InitConstantes() {
  // Names are registered in table order. Whatever value RegisterWindowMessage returns is stored as
  // it is.
  for (const RegisteredMessage& m : MensagensRegistradas()) *m.Numero = plat::RegisterWindowMessage(m.Nome);
}

}  // namespace korvan
