#pragma once
// The move-only owner of one ODBC handle. It needs no ODBC or system header:
// the handle is kept as an opaque pointer, so that Connection.h stays free of
// them too.
namespace korvan::odbc {

// One ODBC handle of a kind (environment, connection, statement); freed by
// its destructor.
class Handle {
 public:
  Handle() = default;
  Handle(short type, void* handle) : type_(type), handle_(handle) {}
  Handle(Handle&& other) noexcept : type_(other.type_), handle_(other.handle_) { other.handle_ = nullptr; }
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Reset(); }
  void Reset();
  void* Get() const { return handle_; }
  short Type() const { return type_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  short type_ = 0;
  void* handle_ = nullptr;
};

}  // namespace korvan::odbc
