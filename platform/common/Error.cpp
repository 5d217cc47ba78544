#include "platform/Error.h"

namespace plat {

std::string ErrorText(const std::exception_ptr& error, std::string_view noText) {
  if (!error) return std::string(noText);
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return std::string(noText);
  }
}

}  // namespace plat
