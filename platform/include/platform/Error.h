#pragma once
// Failures travel through the system as exceptions that carry the message text
// the user will see.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace plat {

class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failed operating-system call: the message plus the system's code and text,
// so callers can build their own wording ("Cannot create file \"%s\". %s").
class SystemError : public Exception {
 public:
  SystemError(std::string message, std::uint32_t code, std::string systemText)
      : Exception(std::move(message)), code_(code), systemText_(std::move(systemText)) {}
  std::uint32_t Code() const { return code_; }
  const std::string& SystemText() const { return systemText_; }

 private:
  std::uint32_t code_;
  std::string systemText_;
};

// The system's text for an error code of this platform (FormatMessage / strerror).
std::string SystemErrorText(std::uint32_t code);
// The calling thread's last error code (GetLastError / errno).
std::uint32_t LastErrorCode();
// Whether `code` says the machine ran short (disk full, no file handle left,
// no memory) rather than that the request itself was refused.
bool IsOutOfResources(std::uint32_t code);

}  // namespace plat
