#include "tools/corveln/tunnel.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <memory>

#include "tools/corveln/proxy_context.h"

namespace corveln {
namespace {

asio::awaitable<void> pump(tcp::socket& from, tcp::socket& to, IdleWatch& watch) {
  auto buffer = std::make_unique<char[]>(kRelayBufferBytes);
  for (;;) {
    auto [rec, n] = co_await from.async_read_some(asio::buffer(buffer.get(), kRelayBufferBytes),
                                                  nothrow);
    if (rec) break;
    watch.touch();
    auto [wec, m] = co_await asio::async_write(to, asio::buffer(buffer.get(), n), nothrow);
    if (wec) {
      // The other side is gone: nothing more can be delivered either way.
      asio::error_code ignored;
      from.close(ignored);
      co_return;
    }
    watch.touch();
  }
  asio::error_code ignored;
  to.shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

asio::awaitable<void> run_tunnel(tcp::socket& a, tcp::socket& b, IdleWatch& watch) {
  using namespace asio::experimental::awaitable_operators;
  co_await (pump(a, b, watch) && pump(b, a, watch));
}

}  // namespace corveln
