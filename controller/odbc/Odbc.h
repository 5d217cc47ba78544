#pragma once
// The ODBC API as the engine's own files call it: the system's headers, text
// in and out of ODBC's UTF-16, and handles made from the process's one
// environment. Not for callers of the engine: Connection.h needs none of it.
#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "controller/odbc/Handle.h"
#include "platform/Encoding.h"

namespace korvan::odbc {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC wide characters are UTF-16 code units");

inline bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

inline std::u16string Wide(std::string_view utf8) { return plat::Utf8ToUtf16(utf8); }

inline SQLWCHAR* W(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }

inline std::string FromWide(const SQLWCHAR* text, std::size_t units) {
  return plat::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), units));
}

// The process's one ODBC environment, made on first use.
SQLHENV Environment();

// A new handle of `type` under `parent`; a refusal raises the parent's
// diagnostics.
Handle Allocate(SQLSMALLINT type, SQLHANDLE parent, SQLSMALLINT parentType);

}  // namespace korvan::odbc
