// Handles: freeing one, the process's environment, allocating under a parent.
#include "controller/odbc/Handle.h"

#include "controller/odbc/Diagnostics.h"
#include "controller/odbc/Odbc.h"

namespace korvan::odbc {

// The self-move check keeps Reset from freeing the handle about to be kept. Nulling the source
// leaves exactly one owner to free it; the source keeps its type.
Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    Reset();
    type_ = other.type_;
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

void Handle::Reset() {
  if (handle_ != nullptr) {
    SQLFreeHandle(type_, handle_);
    handle_ = nullptr;
  }
}

// Made once, on the first call, by the static's initializer. If the initializer throws, the next
// call tries again.
SQLHENV Environment() {
  static Handle env = [] {
    SQLHANDLE h = SQL_NULL_HANDLE;
    if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) {
      throw DatabaseError("Cannot allocate the ODBC environment");
    }
    // Owned before SQLSetEnvAttr, so that when Check throws, unwinding frees the environment.
    Handle owner(SQL_HANDLE_ENV, h);
    Check(SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), owner,
          "SQLSetEnvAttr");
    return owner;
  }();
  return env.Get();
}

Handle Allocate(SQLSMALLINT type, SQLHANDLE parent, SQLSMALLINT parentType) {
  SQLHANDLE h = SQL_NULL_HANDLE;
  SQLRETURN rc = SQLAllocHandle(type, parent, &h);
  // The diagnostics come from the parent, since no new handle exists to carry them.
  if (!Ok(rc)) Fail(rc, parentType, parent, "SQLAllocHandle");
  return Handle(type, h);
}

}  // namespace korvan::odbc
