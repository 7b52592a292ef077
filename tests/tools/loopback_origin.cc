/*
 * Serves three HTTP routes on a background thread and records the remote address and port of each
 * request under mutex_. The accessors return copies taken under the lock, so tests can read them
 * while the server runs.
 */
#include "tests/tools/loopback_origin.h"

#include <stdexcept>

namespace corvelo::testing {

LoopbackOrigin::LoopbackOrigin(const std::string& host) {
  auto record = [this](const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    remotes_.push_back(req.remote_addr);
    // Both vectors grow together, so request_count can use either size.
    ports_.push_back(req.remote_port);
  };
  server_.Get("/hello", [record](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_content("hello from origin", "text/plain");
  });
  server_.Post("/echo", [record](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_content("echo:" + req.body, "text/plain");
  });
  server_.Get("/chunked", [record](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= 3000) {
        sink.done();
        return true;
      }
      // Offsets 0, 1000 and 2000 give 1000 bytes each of 'a', 'b' and 'c'; at 3000 the stream
      // ends.
      std::string part(1000, static_cast<char>('a' + offset / 1000));
      sink.write(part.data(), part.size());
      return true;
    });
  });
  // bind_to_any_port returns the chosen port, or a value of 0 or less on failure.
  port_ = server_.bind_to_any_port(host);
  if (port_ <= 0) throw std::runtime_error("origin cannot bind");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

LoopbackOrigin::~LoopbackOrigin() {
  // stop() only takes effect once the accept loop runs.
  for (int i = 0; i < 2000 && !server_.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server_.stop();
  thread_.join();
}

std::vector<std::string> LoopbackOrigin::remote_addresses() {
  std::lock_guard lock(mutex_);
  return remotes_;
}

std::vector<int> LoopbackOrigin::remote_ports() {
  std::lock_guard lock(mutex_);
  return ports_;
}

std::size_t LoopbackOrigin::request_count() {
  std::lock_guard lock(mutex_);
  return remotes_.size();
}

}  // namespace corvelo::testing
