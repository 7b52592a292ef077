/*
 * Parsers for the three client-sent SOCKS5 messages. Each reads from the front of a buffer and
 * returns Incomplete with nothing consumed until the whole message is present, Ok with its byte
 * count, or Error. The request parser also picks the reply code to send back and, once the
 * message's length is known, reports it consumed even on error, so the caller can drop it.
 */
#include "tools/corveln/socks5_parser.h"

#include <arpa/inet.h>

namespace corveln {

Socks5Greeting parse_socks5_greeting(std::span<const std::uint8_t> data) {
  Socks5Greeting g;
  if (data.size() < 2) return g;
  // Zero methods is rejected outright rather than waited on, since no method could be chosen.
  if (data[0] != 5 || data[1] == 0) {
    g.status = ParseStatus::Error;
    return g;
  }
  // Example: 05 02 00 02 gives total 4 and sets both offer flags.
  const std::size_t total = 2u + data[1];
  if (data.size() < total) return g;
  for (std::size_t i = 2; i < total; ++i) {
    if (data[i] == 0x00) g.offers_no_auth = true;
    if (data[i] == 0x02) g.offers_user_pass = true;
  }
  g.status = ParseStatus::Ok;
  g.consumed = total;
  return g;
}

Socks5UserPass parse_socks5_user_pass(std::span<const std::uint8_t> data) {
  Socks5UserPass u;
  if (data.size() < 2) return u;
  if (data[0] != 1) {
    u.status = ParseStatus::Error;
    return u;
  }
  const std::size_t ulen = data[1];
  // The password length byte sits after the user name, so ulen + 3 bytes are needed before it can
  // be read.
  if (data.size() < 2 + ulen + 1) return u;
  const std::size_t plen = data[2 + ulen];
  const std::size_t total = 3 + ulen + plen;
  if (data.size() < total) return u;
  u.user.assign(reinterpret_cast<const char*>(data.data() + 2), ulen);
  u.pass.assign(reinterpret_cast<const char*>(data.data() + 3 + ulen), plen);
  u.status = ParseStatus::Ok;
  u.consumed = total;
  return u;
}

Socks5Request parse_socks5_request(std::span<const std::uint8_t> data) {
  Socks5Request r;
  // Five bytes reach the length byte of a domain name at index 4, which fixes the message size.
  if (data.size() < 5) return r;
  if (data[0] != 5 || data[2] != 0) {
    r.status = ParseStatus::Error;
    return r;
  }
  r.command = data[1];
  r.address_type = data[3];
  std::size_t address_size = 0;
  std::size_t address_start = 4;
  switch (r.address_type) {
    case 0x01:
      address_size = 4;
      break;
    case 0x04:
      address_size = 16;
      break;
    case 0x03:
      address_size = data[4];
      address_start = 5;
      if (address_size == 0) {
        r.status = ParseStatus::Error;
        return r;
      }
      break;
    default:
      r.status = ParseStatus::Error;
      // An unknown address type is refused before its length is known, so nothing is consumed.
      r.error_reply = socks5_reply::address_type_not_supported;
      return r;
  }
  // Example: IPv4 gives 4 + 4 + 2 = 10; IPv6 gives 22; a 5-char name gives 5 + 5 + 2 = 12.
  const std::size_t total = address_start + address_size + 2;
  if (data.size() < total) return r;
  const std::uint8_t* address = data.data() + address_start;
  char text[INET6_ADDRSTRLEN] = {};
  if (r.address_type == 0x01) {
    inet_ntop(AF_INET, address, text, sizeof text);
    r.host = text;
  } else if (r.address_type == 0x04) {
    inet_ntop(AF_INET6, address, text, sizeof text);
    r.host = text;
  } else {
    r.host.assign(reinterpret_cast<const char*>(address), address_size);
    // Names are limited to letters, digits, hyphen, dot and underscore, so no control bytes or
    // separators reach routing or the log.
    for (char c : r.host)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_')) {
        r.status = ParseStatus::Error;
        r.error_reply = socks5_reply::host_unreachable;
        return r;
      }
  }
  // The port is big-endian in the last two bytes.
  r.port = static_cast<std::uint16_t>(data[total - 2] << 8 | data[total - 1]);
  // Set before the command and port checks, so a well-formed but refused request is still removed
  // from the buffer.
  r.consumed = total;
  if (r.command != 0x01) {
    r.status = ParseStatus::Error;
    r.error_reply = socks5_reply::command_not_supported;
    return r;
  }
  if (r.port == 0) {
    r.status = ParseStatus::Error;
    r.error_reply = socks5_reply::host_unreachable;
    return r;
  }
  r.status = ParseStatus::Ok;
  return r;
}

}  // namespace corveln
