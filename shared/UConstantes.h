#pragma once
// The product's registered window messages. Every program of the product
// registers the same names, so all of them on one desktop hold the same
// numbers. The launcher registers them and neither sends nor handles any.
#include <array>
#include <cstdint>
#include <string_view>

namespace korvan {

// 0 until registered, and when the registration failed.
extern std::uint32_t WM_KRV_APARENCIA;
extern std::uint32_t WM_KRV_FOCAR;
extern std::uint32_t WM_KRV_EXECUTEMENU;
extern std::uint32_t WM_KRV_NAVEGADOR_ANTERIOR;
extern std::uint32_t WM_KRV_NAVEGADOR_PROXIMO;
extern std::uint32_t WM_KRV_NAVEGADOR_CLOSE;
extern std::uint32_t WM_KRV_COMMUNICATION;
extern std::uint32_t WM_KRV_LOCK_CTRL;
extern std::uint32_t WM_KRV_UNLOCK_CTRL;
extern std::uint32_t WM_KRV_SESSION_CLOSED;
extern std::uint32_t WM_KRV_PING;
extern std::uint32_t WM_KRV_PRESENCA;

struct RegisteredMessage {
  std::string_view Nome;
  std::uint32_t* Numero;
};
// Each message's name and global, in the order of registration.
const std::array<RegisteredMessage, 12>& MensagensRegistradas();

// Start-up section: registers the twelve names in order.
void InitConstantes();

}  // namespace korvan
