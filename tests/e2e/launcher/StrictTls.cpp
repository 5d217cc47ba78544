// What a strict build's controller/odbc/ConnectionTls.cpp gives; linked ahead of
// the library, it stands in for it in this program alone.
#include "controller/odbc/ConnectionString.h"

namespace korvan::odbc {

TlsMode StartingTlsMode() { return TlsMode::Strict; }

}  // namespace korvan::odbc
