#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace corvelo::testing {

// A cpp-httplib server on 127.0.0.1 and an ephemeral port, serving from its own threads.
// Handlers that stall wait on release(), which the destructor calls, so no test leaves a
// thread sleeping.
class HttpTestServer {
 public:
  explicit HttpTestServer(const std::function<void(httplib::Server&, HttpTestServer&)>& routes) {
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // One request per connection: a kept-alive connection holds its server thread (and so
    // the server's shutdown) for the keep-alive time.
    server_.set_keep_alive_max_count(1);
    server_.set_tcp_nodelay(true);
    routes(server_, *this);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~HttpTestServer() {
    release();
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Stalling handlers wait here, at most limit.
  bool waitForRelease(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return released_.wait_for(lock, limit, [this] { return releasedFlag_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      releasedFlag_ = true;
    }
    released_.notify_all();
  }

  // A one-shot gate the test opens from its side (for instance after the first chunk).
  bool waitForGate(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return gate_.wait_for(lock, limit, [this] { return gateOpen_ || releasedFlag_; });
  }
  void openGate() {
    {
      std::lock_guard lock(mutex_);
      gateOpen_ = true;
    }
    gate_.notify_all();
  }

  std::atomic<int> hits{0};

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable released_;
  std::condition_variable gate_;
  bool releasedFlag_ = false;
  bool gateOpen_ = false;
};

}  // namespace corvelo::testing
