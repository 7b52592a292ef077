#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "tools/corveln/net_common.h"
#include "tools/corveln/proxy_context.h"
#include "tools/corveln/session_table.h"
#include "tools/corveln/worker_pool.h"

namespace corveln {

// The listeners of the process. They accept on the pool's first loop and hand each admitted
// connection to the pool's loops in turn, where it is served by its own coroutine; the first
// byte tells SOCKS5 (version 5) from HTTP, so one port can serve both.
class ProxyServer {
 public:
  ProxyServer(WorkerPool& pool, ProxyContext& ctx) : pool_(pool), ctx_(ctx) {}

  // Binds and starts accepting; throws std::runtime_error naming the address on failure.
  // Returns the bound port (useful when 0 was asked for).
  std::uint16_t listen(const std::string& host, std::uint16_t port, ListenerInfo info);
  void close();

 private:
  asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, const ListenerInfo& info);
  asio::awaitable<void> serve(tcp::socket socket, std::string peer,
                              std::shared_ptr<SessionEntry> entry, const ListenerInfo& info);

  WorkerPool& pool_;
  ProxyContext& ctx_;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors_;
  std::list<ListenerInfo> infos_;
};

}  // namespace corveln
