#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace corveln {

enum class ParseStatus { Incomplete, Ok, Error };

// SOCKS5 reply codes used by this proxy.
namespace socks5_reply {
constexpr std::uint8_t succeeded = 0x00;
constexpr std::uint8_t general_failure = 0x01;
constexpr std::uint8_t not_allowed = 0x02;
constexpr std::uint8_t network_unreachable = 0x03;
constexpr std::uint8_t host_unreachable = 0x04;
constexpr std::uint8_t connection_refused = 0x05;
constexpr std::uint8_t ttl_expired = 0x06;
constexpr std::uint8_t command_not_supported = 0x07;
constexpr std::uint8_t address_type_not_supported = 0x08;
}  // namespace socks5_reply

struct Socks5Greeting {
  ParseStatus status = ParseStatus::Incomplete;
  std::size_t consumed = 0;
  bool offers_no_auth = false;
  bool offers_user_pass = false;
};

struct Socks5UserPass {
  ParseStatus status = ParseStatus::Incomplete;
  std::size_t consumed = 0;
  std::string user;
  std::string pass;
};

struct Socks5Request {
  ParseStatus status = ParseStatus::Incomplete;
  std::size_t consumed = 0;
  std::uint8_t command = 0;
  std::uint8_t address_type = 0;
  std::string host;  // a name, or an address literal (IPv6 without brackets)
  std::uint16_t port = 0;
  std::uint8_t error_reply = socks5_reply::general_failure;  // when status is Error
};

// "VER NMETHODS METHODS..."
Socks5Greeting parse_socks5_greeting(std::span<const std::uint8_t> data);
// RFC 1929 "VER ULEN UNAME PLEN PASSWD"
Socks5UserPass parse_socks5_user_pass(std::span<const std::uint8_t> data);
// "VER CMD RSV ATYP DST.ADDR DST.PORT"; only CONNECT is accepted.
Socks5Request parse_socks5_request(std::span<const std::uint8_t> data);

}  // namespace corveln
