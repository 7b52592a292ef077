// Fuzz entry for the HTTP head parsers: any bytes must give a head or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/corveln/http_head_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t end = corveln::find_head_end(text);
  std::string_view head = end == std::string_view::npos ? text : text.substr(0, end);
  auto request = corveln::parse_http_request_head(head);
  if (request.head) {
    // A parsed head must hold a usable target.
    if (request.head->host.empty() || request.head->port == 0) __builtin_trap();
  }
  auto response = corveln::parse_http_response_head(head, size % 2 ? "HEAD" : "GET");
  (void)response;
  (void)corveln::split_authority(text.substr(0, 300), size % 3 ? 80 : 0);
  return 0;
}
