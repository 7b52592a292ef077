/*
 * Renders errors as the text the chat layers show, with an "Exception: " prefix only for
 * AIException, and recognizes the relay's refusal by substrings of an error text.
 */
#include "lib/services/ai/ai_errors.h"

namespace corvelo {

std::string errorText(const std::exception& error) {
  if (dynamic_cast<const AIException*>(&error)) return std::string("Exception: ") + error.what();
  return error.what();
}

std::string errorText(const std::exception_ptr& error) {
  // Rethrowing is the way to reach the exception inside an exception_ptr; anything not derived
  // from std::exception becomes "Unknown error".
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return errorText(e);
  } catch (...) {
    return "Unknown error";
  }
}

// The refusal code is matched with and without a space after the colon.
bool isRelayRefusal(const std::string& text) {
  return text.find("code\": 803") != std::string::npos ||
         text.find("\"code\": 803") != std::string::npos ||
         text.find("code\":803") != std::string::npos ||
         text.find("User not authorized to use this API") != std::string::npos;
}

}  // namespace corvelo
