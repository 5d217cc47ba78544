// What a strict build's controller/UConnectionTls.cpp gives; linked ahead of
// the library, it stands in for it in this program alone.
#include "UConnectionString.h"

namespace korvan::odbc {

TlsMode StartingTlsMode() { return TlsMode::Strict; }

}  // namespace korvan::odbc
