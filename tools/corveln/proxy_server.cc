#include "tools/corveln/proxy_server.h"

#include <stdexcept>

#include "tools/corveln/core_log.h"
#include "tools/corveln/session_common.h"

namespace corveln {
namespace {

// How many times, a millisecond apart, a new connection waits for room being made.
constexpr int kRoomWaits = 50;

}  // namespace

std::uint16_t ProxyServer::listen(const std::string& host, std::uint16_t port, ListenerInfo info) {
  asio::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec) throw std::runtime_error("cannot listen on " + host + ": not an IP address");
  tcp::endpoint endpoint(address, port);
  auto acceptor = std::make_unique<tcp::acceptor>(pool_.first());
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    throw std::runtime_error("cannot listen on " + host_port(host, port) + ": " + ec.message());
  const std::uint16_t bound = acceptor->local_endpoint().port();
  infos_.push_back(std::move(info));
  asio::co_spawn(pool_.first(), accept_loop(*acceptor, infos_.back()), asio::detached);
  acceptors_.push_back(std::move(acceptor));
  return bound;
}

void ProxyServer::close() {
  for (auto& a : acceptors_) {
    asio::error_code ignored;
    a->close(ignored);
  }
}

asio::awaitable<void> ProxyServer::accept_loop(tcp::acceptor& acceptor, const ListenerInfo& info) {
  asio::steady_timer backoff(pool_.first());
  for (;;) {
    const WorkerPool::Loop loop = pool_.next_loop();
    auto [ec, socket] = co_await acceptor.async_accept(loop.executor, nothrow);
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors or similar: wait a little instead of spinning on the error.
      log_line("failed: " + info.label + " accept: " + ec.message());
      backoff.expires_after(std::chrono::milliseconds(100));
      co_await backoff.async_wait(nothrow);
      continue;
    }
    // Closes that make room are under way on the other loops: a moment's wait beats a refusal.
    for (int i = 0; i < kRoomWaits && ctx_.sessions->making_room(); ++i) {
      backoff.expires_after(std::chrono::milliseconds(1));
      co_await backoff.async_wait(nothrow);
    }
    asio::error_code rec;
    const auto remote = socket.remote_endpoint(rec);
    const std::string address = rec ? std::string("unknown") : remote.address().to_string();
    std::string peer = rec ? address : host_port(address, remote.port());
    auto entry =
        ctx_.sessions->admit(info.label, peer, info.limit_per_address ? address : "", loop.index,
                             loop.executor, [](const std::string& line) { log_line(line); });
    if (!entry) continue;
    asio::co_spawn(loop.executor, serve(std::move(socket), std::move(peer), std::move(entry), info),
                   [label = info.label](std::exception_ptr e) {
                     if (!e) return;
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& x) {
                       log_line("failed: " + label + " connection: " + x.what());
                     }
                   });
  }
}

asio::awaitable<void> ProxyServer::serve(tcp::socket socket, std::string peer,
                                         std::shared_ptr<SessionEntry> entry,
                                         const ListenerInfo& info) {
  SessionTicket ticket(*ctx_.sessions, std::move(entry));
  asio::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  // Bytes are spliced straight from the socket, which needs it in non-blocking mode.
  socket.native_non_blocking(true, ec);
  tcp::socket upstream(socket.get_executor());
  BufferedStream client(socket);
  // Half the shortest limit: none is enforced more than half of itself late.
  const std::chrono::milliseconds shortest =
      std::min({ctx_.socket_timeout, ctx_.keep_alive_timeout, ctx_.head_timeout});
  const auto tick = std::max(shortest / 2, std::chrono::milliseconds(100));
  IdleWatchGuard watch(
      std::make_shared<IdleWatch>(socket.get_executor(), ctx_.socket_timeout, tick));
  watch->watch(socket);
  watch->watch(upstream);
  if (!ticket.attach(watch.shared())) co_return;
  Session session{ctx_, info, client, upstream, *watch, ticket, std::move(peer)};
  // The first request head (or SOCKS5 greeting and request) has its own time limit.
  watch->set_deadline(IdleWatch::Clock::now() + ctx_.head_timeout);
  if (!co_await read_more(client, *watch)) co_return;
  if (static_cast<unsigned char>(client.pending[0]) == 5)
    co_await serve_socks5(session);
  else
    co_await serve_http(session);
}

}  // namespace corveln
