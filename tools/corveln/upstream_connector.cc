/*
 * Connects a socket to a target, either directly or through a SOCKS5 relay, and reports the
 * outcome as an UpstreamResult whose reply code can go back to a SOCKS5 client. open_upstream
 * picks the route and arms one deadline over the whole attempt. It then runs connect_tcp alone, or
 * connect_tcp to the relay followed by socks5_handshake. Each step returns a failure value instead
 * of throwing, and reply_for maps network errors to SOCKS5 reply codes.
 */
#include "tools/corveln/upstream_connector.h"

#include <array>
#include <memory>
#include <vector>

#include "tools/corveln/socks5_parser.h"

namespace corveln {
namespace {

UpstreamResult failure(std::uint8_t reply, std::string text) {
  return UpstreamResult{false, reply, std::move(text)};
}

// operation_aborted appears when the deadline in open_upstream closes the socket under a pending
// connect, read or write; like a timeout, it is reported as TTL expired.
std::uint8_t reply_for(const asio::error_code& ec) {
  if (ec == asio::error::connection_refused) return socks5_reply::connection_refused;
  if (ec == asio::error::network_unreachable) return socks5_reply::network_unreachable;
  if (ec == asio::error::host_unreachable || ec == asio::error::host_not_found ||
      ec == asio::error::host_not_found_try_again)
    return socks5_reply::host_unreachable;
  if (ec == asio::error::operation_aborted || ec == asio::error::timed_out)
    return socks5_reply::ttl_expired;
  return socks5_reply::general_failure;
}

asio::awaitable<UpstreamResult> connect_tcp(const std::string& host, std::uint16_t port,
                                            tcp::socket& socket, IdleWatch& watch) {
  tcp::resolver resolver(socket.get_executor());
  // The port goes in as a decimal string marked numeric, so no service lookup is done; errors come
  // back as values.
  auto [rec, endpoints] = co_await resolver.async_resolve(host, std::to_string(port),
                                                          tcp::resolver::numeric_service, nothrow);
  if (rec) co_return failure(reply_for(rec), "cannot resolve: " + rec.message());
  auto [cec, endpoint] = co_await asio::async_connect(socket, endpoints, nothrow);
  if (cec) co_return failure(reply_for(cec), "connect failed: " + cec.message());
  asio::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  watch.touch();
  co_return UpstreamResult{true, socks5_reply::succeeded, {}};
}

// SOCKS5 CONNECT request for host:port, with the address type the host's form calls for.
std::vector<std::uint8_t> connect_request(const std::string& host, std::uint16_t port) {
  // The request is version 5, command 1 (CONNECT), reserved 0, then address type 1, 4 or 3. Port
  // 443 ends it with 0x01, 0xBB.
  std::vector<std::uint8_t> r = {5, 1, 0};
  asio::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (!ec && address.is_v4()) {
    r.push_back(1);
    auto bytes = address.to_v4().to_bytes();
    r.insert(r.end(), bytes.begin(), bytes.end());
  } else if (!ec && address.is_v6()) {
    r.push_back(4);
    auto bytes = address.to_v6().to_bytes();
    r.insert(r.end(), bytes.begin(), bytes.end());
  } else {
    r.push_back(3);
    // The host length is a single byte, so socks5_handshake rejects hosts longer than 255 before
    // this runs.
    r.push_back(static_cast<std::uint8_t>(host.size()));
    r.insert(r.end(), host.begin(), host.end());
  }
  r.push_back(static_cast<std::uint8_t>(port >> 8));
  r.push_back(static_cast<std::uint8_t>(port & 0xff));
  return r;
}

asio::awaitable<UpstreamResult> socks5_handshake(const std::string& host, std::uint16_t port,
                                                 tcp::socket& socket, IdleWatch& watch) {
  if (host.size() > 255) co_return failure(socks5_reply::general_failure, "host name too long");
  // One step at a time: some relays read the greeting alone and drop what came with it.
  static constexpr std::array<std::uint8_t, 3> greeting = {5, 1, 0};
  auto [gec, gn] = co_await asio::async_write(socket, asio::buffer(greeting), nothrow);
  if (gec) co_return failure(socks5_reply::general_failure, "relay write failed: " + gec.message());
  std::array<std::uint8_t, 2> method{};
  auto [mec, mn] = co_await asio::async_read(socket, asio::buffer(method), nothrow);
  if (mec) co_return failure(reply_for(mec), "relay closed during greeting: " + mec.message());
  // The relay must answer version 5 with method 0, the no-authentication method offered in the
  // greeting.
  if (method[0] != 5 || method[1] != 0)
    co_return failure(socks5_reply::general_failure, "relay refused the no-authentication method");
  auto request = connect_request(host, port);
  auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(request), nothrow);
  if (wec) co_return failure(socks5_reply::general_failure, "relay write failed: " + wec.message());
  std::array<std::uint8_t, 4> head{};
  auto [hec, hn] = co_await asio::async_read(socket, asio::buffer(head), nothrow);
  if (hec) co_return failure(reply_for(hec), "relay closed during connect: " + hec.message());
  if (head[0] != 5) co_return failure(socks5_reply::general_failure, "relay sent a bad reply");
  // A refusal code from the relay is passed through unchanged as the client's reply.
  if (head[1] != socks5_reply::succeeded)
    co_return failure(head[1], "relay refused the connection (reply " +
                                   std::to_string(static_cast<int>(head[1])) + ")");
  // After version, reply, reserved and address type come the bound address and port. That is 4 + 2
  // bytes for IPv4, 16 + 2 for IPv6, or for a name a length byte followed by that many bytes plus
  // 2.
  std::size_t rest = 0;
  if (head[3] == 1)
    rest = 4 + 2;
  else if (head[3] == 4)
    rest = 16 + 2;
  else if (head[3] == 3) {
    std::array<std::uint8_t, 1> len{};
    auto [lec, ln] = co_await asio::async_read(socket, asio::buffer(len), nothrow);
    if (lec) co_return failure(reply_for(lec), "relay closed during connect: " + lec.message());
    rest = len[0] + 2u;
  } else {
    co_return failure(socks5_reply::general_failure, "relay sent a bad address type");
  }
  // The buffer fits the longest case, 255 + 2 bytes. The bound address is read and dropped so that
  // the stream starts at the target's first byte.
  std::array<std::uint8_t, 258> bound{};
  auto [bec, bn] = co_await asio::async_read(socket, asio::buffer(bound.data(), rest), nothrow);
  if (bec) co_return failure(reply_for(bec), "relay closed during connect: " + bec.message());
  watch.touch();
  co_return UpstreamResult{true, socks5_reply::succeeded, {}};
}

}  // namespace

asio::awaitable<UpstreamResult> open_upstream(const ProxyContext& ctx, RouteAction action,
                                              const std::string& host, std::uint16_t port,
                                              tcp::socket& socket, IdleWatch& watch) {
  if (action == RouteAction::Proxy && !ctx.relay.configured())
    co_return failure(socks5_reply::network_unreachable, "no relay configured");
  // Its own deadline: closing only the upstream socket leaves the client to be answered.
  struct State {
    bool done = false;
    bool timed_out = false;
  };
  // Held on the heap so the timer handler, which may run after this frame has ended, still reaches
  // live state.
  auto state = std::make_shared<State>();
  asio::steady_timer deadline(socket.get_executor());
  deadline.expires_after(ctx.connect_timeout);
  // Once done is set the socket may be gone; a wait that completed meanwhile leaves it alone.
  deadline.async_wait([state, &socket](const asio::error_code& ec) {
    if (ec || state->done) return;
    state->timed_out = true;
    asio::error_code ignored;
    socket.close(ignored);
  });
  UpstreamResult result;
  if (action == RouteAction::Direct) {
    result = co_await connect_tcp(host, port, socket, watch);
  } else {
    result = co_await connect_tcp(ctx.relay.host, ctx.relay.port, socket, watch);
    if (!result.ok)
      result.error = "relay " + result.error;
    else
      result = co_await socks5_handshake(host, port, socket, watch);
  }
  state->done = true;
  // Cancelling makes a still-pending wait complete with an error, which the handler ignores.
  deadline.cancel();
  // If the deadline fired, a timeout replaces whatever the inner steps reported, and the socket is
  // closed here too, so a timed-out attempt never returns an open socket.
  if (state->timed_out) {
    asio::error_code ignored;
    socket.close(ignored);
    co_return failure(socks5_reply::ttl_expired, "connect timed out");
  }
  co_return result;
}

}  // namespace corveln
