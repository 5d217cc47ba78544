// Alone in its file so that a test program can link a definition of its own
// (a strict launcher) without a switch in the product.
#include "KorvanConfig.h"
#include "controller/odbc/ConnectionString.h"

namespace korvan::odbc {

TlsMode StartingTlsMode() { return korvan::config::ControllerStrictTls ? TlsMode::Strict : TlsMode::Require; }

}  // namespace korvan::odbc
