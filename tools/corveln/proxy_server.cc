#include "tools/corveln/proxy_server.h"

#include <stdexcept>

#include "tools/corveln/core_log.h"
#include "tools/corveln/session_common.h"

namespace corveln {

std::uint16_t ProxyServer::listen(const std::string& host, std::uint16_t port, ListenerInfo info) {
  asio::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec) throw std::runtime_error("cannot listen on " + host + ": not an IP address");
  tcp::endpoint endpoint(address, port);
  auto acceptor = std::make_unique<tcp::acceptor>(io_);
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    throw std::runtime_error("cannot listen on " + host_port(host, port) + ": " + ec.message());
  const std::uint16_t bound = acceptor->local_endpoint().port();
  infos_.push_back(std::move(info));
  asio::co_spawn(io_, accept_loop(*acceptor, infos_.back()), asio::detached);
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
  asio::steady_timer backoff(io_);
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(nothrow);
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors or similar: wait a little instead of spinning on the error.
      log_line("failed: " + info.label + " accept: " + ec.message());
      backoff.expires_after(std::chrono::milliseconds(100));
      co_await backoff.async_wait(nothrow);
      continue;
    }
    asio::co_spawn(io_, serve(std::move(socket), info), [label = info.label](std::exception_ptr e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        log_line("failed: " + label + " connection: " + x.what());
      }
    });
  }
}

asio::awaitable<void> ProxyServer::serve(tcp::socket socket, const ListenerInfo& info) {
  asio::error_code ec;
  auto remote = socket.remote_endpoint(ec);
  const std::string peer =
      ec ? std::string("unknown") : host_port(remote.address().to_string(), remote.port());
  if (ctx_.sessions >= ctx_.max_sessions) {
    log_line("rejected: " + info.label + " from " + peer + ": too many connections");
    co_return;
  }
  ++ctx_.sessions;
  struct Release {
    std::size_t& n;
    ~Release() { --n; }
  } release{ctx_.sessions};
  socket.set_option(tcp::no_delay(true), ec);
  tcp::socket upstream(io_);
  BufferedStream client(socket);
  IdleWatchGuard watch(std::make_shared<IdleWatch>(io_.get_executor(), ctx_.socket_timeout));
  watch->watch(socket);
  watch->watch(upstream);
  Session session{ctx_, info, client, upstream, *watch, peer};
  if (!co_await read_more(client, *watch)) co_return;
  if (static_cast<unsigned char>(client.pending[0]) == 5)
    co_await serve_socks5(session);
  else
    co_await serve_http(session);
}

}  // namespace corveln
