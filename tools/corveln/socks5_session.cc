/*
 * Serves one SOCKS5 connection from greeting to tunnel. The greeting picks no authentication or
 * RFC 1929 user/password, depending on whether the listener has credentials; the request is then
 * routed by its host and "host:port" text, connected upstream by the chosen action, and answered
 * with a reply code. Every failure is logged and ends the session, usually after a reply telling
 * the client why. Once connected, bytes the client already sent after its request go upstream
 * before the two-way tunnel starts.
 */
#include <array>

#include "tools/corveln/core_log.h"
#include "tools/corveln/session_common.h"
#include "tools/corveln/socks5_parser.h"
#include "tools/corveln/tunnel.h"
#include "tools/corveln/upstream_connector.h"

namespace corveln {
namespace {

// Greeting, credentials and request each fit in a few hundred bytes.
constexpr std::size_t kMaxSocksMessage = 600;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Built outside the coroutines: GCC 12 mishandles brace lists held across a co_await.
std::string bytes(std::uint8_t a, std::uint8_t b) {
  std::string out(2, '\0');
  out[0] = static_cast<char>(a);
  out[1] = static_cast<char>(b);
  return out;
}

std::string reply_bytes(std::uint8_t code) {
  // A 10-byte reply: version, code, reserved, address type 1 (IPv4), then a zero address and port.
  std::string out(10, '\0');
  out[0] = 5;
  out[1] = static_cast<char>(code);
  out[3] = 1;
  return out;
}

asio::awaitable<bool> send(Session& s, std::string out) {
  co_return co_await write_all(s.client.socket, out, s.watch);
}

asio::awaitable<bool> send_reply(Session& s, std::uint8_t code) {
  co_return co_await send(s, reply_bytes(code));
}

// Parses one message with `parse`, reading more while it is incomplete.
template <typename Parse>
asio::awaitable<decltype(std::declval<Parse>()(std::span<const std::uint8_t>()))> read_message(
    Session& s, Parse parse) {
  for (;;) {
    auto result = parse(bytes_of(s.client.pending));
    if (result.status != ParseStatus::Incomplete) {
      // An Error that knows its message length still drops those bytes, matching the parsers'
      // consumed rule.
      if (result.status == ParseStatus::Ok || result.consumed > 0)
        s.client.pending.erase(0, result.consumed);
      co_return result;
    }
    // More than kMaxSocksMessage bytes without a complete message ends the read, so a client
    // cannot grow the buffer without bound.
    if (s.client.pending.size() > kMaxSocksMessage || !co_await read_more(s.client, s.watch)) {
      result.status = ParseStatus::Error;
      co_return result;
    }
  }
}

}  // namespace

asio::awaitable<void> serve_socks5(Session& s) {
  const std::string label = s.listener.label;
  auto greeting = co_await read_message(s, parse_socks5_greeting);
  if (greeting.status != ParseStatus::Ok) {
    log_line("failed: " + label + " from " + s.peer + ": malformed SOCKS5 greeting");
    co_return;
  }
  if (s.listener.credentials) {
    if (!greeting.offers_user_pass) {
      log_line("rejected: " + label + " from " + s.peer +
               ": client offers no user/password method");
      // Method 0xff tells the client none of its offered methods is acceptable.
      co_await send(s, bytes(5, 0xff));
      co_return;
    }
    if (!co_await send(s, bytes(5, 2))) co_return;
    auto login = co_await read_message(s, parse_socks5_user_pass);
    const bool ok =
        login.status == ParseStatus::Ok && s.listener.credentials->matches(login.user, login.pass);
    if (!ok) {
      log_line("rejected: " + label + " from " + s.peer + ": authentication failed");
      // Status 1 in the RFC 1929 reply is a failure, and the connection closes after it.
      co_await send(s, bytes(1, 1));
      co_return;
    }
    if (!co_await send(s, bytes(1, 0))) co_return;
  } else {
    if (!greeting.offers_no_auth) {
      log_line("failed: " + label + " from " + s.peer + ": client offers no usable method");
      co_await send(s, bytes(5, 0xff));
      co_return;
    }
    if (!co_await send(s, bytes(5, 0))) co_return;
  }

  auto req = co_await read_message(s, parse_socks5_request);
  // The head wait ends whether or not the request parsed, since no further head is awaited either
  // way.
  end_head_wait(s);
  if (req.status != ParseStatus::Ok) {
    log_line("failed: " + label + " from " + s.peer + ": malformed or unsupported SOCKS5 request");
    co_await send_reply(s, req.error_reply);
    co_return;
  }
  const std::string target = host_port(req.host, req.port);
  const std::string what = label + " CONNECT " + target;
  // The URL text is "host:port", the same form as an HTTP tunnel's.
  const RouteDecision decision = s.ctx.rules->route({req.host, target});
  if (decision.action == RouteAction::Reject) {
    log_line("rejected: " + what + " from " + s.peer + rule_origin(decision));
    co_await send_reply(s, socks5_reply::not_allowed);
    co_return;
  }
  UpstreamResult r =
      co_await open_upstream(s.ctx, decision.action, req.host, req.port, s.upstream, s.watch);
  if (!r.ok) {
    log_line("failed: " + what + " from " + s.peer + " " +
             std::string(action_name(decision.action)) + ": " + r.error);
    co_await send_reply(s, r.socks_reply);
    co_return;
  }
  if (!co_await send_reply(s, socks5_reply::succeeded)) co_return;
  // Bytes the client pipelined after its request are still in pending, so they are sent upstream
  // first to keep their order.
  if (!s.client.pending.empty()) {
    if (!co_await write_all(s.upstream, s.client.pending, s.watch)) co_return;
    s.client.pending.clear();
  }
  s.client.drop_read_buffer();
  co_await run_tunnel(s.client.socket, s.upstream, s.watch);
}

}  // namespace corveln
