#include "paced_file_server.h"

#include "fixtures/httplib_build.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace corvelo::testing {

class PacedFileServer::Impl {
 public:
  explicit Impl(Options options) : options_(options) {
    server_.Get(".*", [this](const httplib::Request& q, httplib::Response& s) { serve(q, s); });
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("paced file server: cannot bind");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~Impl() {
    stopping_ = true;
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  int port() const { return port_; }
  std::vector<std::string> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }
  int abandoned() const { return abandoned_; }

 private:
  void serve(const httplib::Request& q, httplib::Response& s) {
    {
      std::lock_guard lock(mutex_);
      targets_.push_back(q.target);
    }
    if (q.path.size() >= 8 && q.path.compare(q.path.size() - 8, 8, "/missing") == 0) {
      s.status = 404;
      s.set_content("missing", "text/plain");
      return;
    }
    auto started = std::chrono::steady_clock::now();
    const auto total = static_cast<size_t>(options_.bytes);
    const bool drops = q.path.ends_with("/dropped");
    const bool trickles = q.path.ends_with("/trickle");
    const bool silent = q.path.ends_with("/silent") || trickles;
    auto provide = [this, started, total, drops, silent, trickles](size_t offset,
                                                                   httplib::DataSink& sink) {
      static const std::string block(64 * 1024, '\x5a');
      if (trickles && offset == 0 && !sink.write(block.data(), 4)) return false;
      while (silent && !stopping_ && sink.is_writable())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (stopping_ || silent || (drops && offset >= total / 2)) return false;
      if (options_.bytesPerSecond > 0) {
        // Sleeps in short steps, so a stop or a client gone is seen soon.
        auto due = started + std::chrono::microseconds(static_cast<int64_t>(
                                 offset * 1e6 / static_cast<double>(options_.bytesPerSecond)));
        while (std::chrono::steady_clock::now() < due && !stopping_)
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      size_t length = std::min(block.size(), total - offset);
      if (length == 0) {
        sink.done();
        return true;
      }
      if (!sink.write(block.data(), length)) {
        ++abandoned_;
        return false;
      }
      return true;
    };
    if (options_.announceLength) {
      s.set_content_provider(total, "application/octet-stream",
                             [provide](size_t offset, size_t, httplib::DataSink& sink) {
                               return provide(offset, sink);
                             });
    } else {
      auto sent = std::make_shared<size_t>(0);
      s.set_chunked_content_provider("application/octet-stream",
                                     [provide, sent, total](size_t, httplib::DataSink& sink) {
                                       if (*sent >= total) {
                                         sink.done();
                                         return true;
                                       }
                                       size_t before = *sent;
                                       *sent = std::min(total, before + 64 * 1024);
                                       return provide(before, sink);
                                     });
    }
  }

  Options options_;
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> abandoned_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
};

PacedFileServer::PacedFileServer(Options options) : impl_(std::make_unique<Impl>(options)) {}
PacedFileServer::~PacedFileServer() = default;

int PacedFileServer::port() const {
  return impl_->port();
}

std::string PacedFileServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

std::vector<std::string> PacedFileServer::targets() const {
  return impl_->targets();
}
int PacedFileServer::abandoned() const {
  return impl_->abandoned();
}

}  // namespace corvelo::testing
