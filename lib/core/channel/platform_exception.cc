/*
 * Builds the what() texts of the two channel exceptions while keeping their parts for callers; for
 * example code "busy" with no message reads "PlatformException(busy, null)".
 */
#include "lib/core/channel/platform_exception.h"

namespace corvelo {
namespace {

std::string describe(const std::string& code, const std::optional<std::string>& message) {
  return "PlatformException(" + code + ", " + (message ? *message : std::string("null")) + ")";
}

}  // namespace

// The base is built first, from code and message before they are moved into the members.
PlatformException::PlatformException(std::string code, std::optional<std::string> message,
                                     embedding::EncodableValue details)
    : std::runtime_error(describe(code, message)),
      code_(std::move(code)),
      message_(std::move(message)),
      details_(std::move(details)) {}

MissingPluginException::MissingPluginException(const std::string& method,
                                               const std::string& channel)
    : std::runtime_error("No implementation found for method " + method + " on channel " + channel),
      method_(method),
      channel_(channel) {}

}  // namespace corvelo
