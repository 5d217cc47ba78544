#pragma once
// Failures travel through the system as exceptions that carry the message text
// the user will see.
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace plat {

// A failure whose message is the whole story, with no system code behind it: an
// input the layer refuses (an empty path, a drive that is not mapped), a stream
// that ended early ("Stream read error"), or a service that gave up in its own
// terms (a hash provider, a connection). Base of every failure of this layer.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failed operating-system call: the message (already worded for the user,
// usually "Cannot create file \"%s\". <system text>") plus the system's code
// (GetLastError / errno) and that code's text alone, so callers can reword it
// or tell a full disk from a refusal (IsOutOfResources).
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
// Whether `code` says the machine ran short (disk full, no file handle left,
// no memory) rather than that the request itself was refused.
bool IsOutOfResources(std::uint32_t code);

// A failure caught as std::exception_ptr, as a short text for a log line: the
// message of a std::exception (ours or the library's), else `noText` for
// anything thrown that carries none, and for an empty pointer.
std::string ErrorText(const std::exception_ptr& error, std::string_view noText = "(no text)");

}  // namespace plat
