// Fuzz entry for the SOCKS5 parsers: a result never claims more bytes than it was given.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tools/corveln/socks5_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto greeting = corveln::parse_socks5_greeting(bytes);
  if (greeting.consumed > size) __builtin_trap();
  auto login = corveln::parse_socks5_user_pass(bytes);
  if (login.consumed > size) __builtin_trap();
  auto request = corveln::parse_socks5_request(bytes);
  if (request.consumed > size) __builtin_trap();
  if (request.status == corveln::ParseStatus::Ok && (request.host.empty() || request.port == 0))
    __builtin_trap();
  // A greeting followed by a request, as clients send them back to back.
  if (greeting.status == corveln::ParseStatus::Ok) {
    auto rest = corveln::parse_socks5_request(bytes.subspan(greeting.consumed));
    if (rest.consumed > size - greeting.consumed) __builtin_trap();
  }
  return 0;
}
