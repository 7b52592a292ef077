/*
 * Measures TCP connect time with GIO. measure starts an asynchronous connect through
 * ConnectAwaiter, which suspends the coroutine and resumes it from the GIO callback on the main
 * loop. A per-attempt GCancellable is cancelled either by a one-shot timer at the limit or by the
 * caller's CancelToken, so both end the connect the same way, as a null connection.
 */
#include <gio/gio.h>

#include <coroutine>

#include "lib/core/async/pending_work.h"
#include "lib/core/async/timer.h"
#include "lib/screens/server_selection/latency_probe.h"

namespace corvelo {
namespace {

// One g_socket_client_connect_to_host_async, resumed on the main loop with its connection
// (null when it failed or was cancelled).
class ConnectAwaiter {
 public:
  ConnectAwaiter(GSocketClient* client, const std::string& host, int port,
                 GCancellable* cancellable)
      : client_(client), host_(host), port_(port), cancellable_(cancellable) {}
  // Always suspends: the result arrives only through finished.
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter) {
    waiter_ = waiter;
    g_socket_client_connect_to_host_async(client_, host_.c_str(), static_cast<guint16>(port_),
                                          cancellable_, &ConnectAwaiter::finished, this);
  }
  GSocketConnection* await_resume() const noexcept { return connection_; }

 private:
  // The error out-parameter is null, so the reason a connect failed is dropped and only the null
  // connection remains.
  static void finished(GObject* source, GAsyncResult* result, gpointer self) {
    auto* awaiter = static_cast<ConnectAwaiter*>(self);
    awaiter->connection_ =
        g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), result, nullptr);
    PendingWork::noteProgress();
    awaiter->waiter_.resume();
  }

  GSocketClient* client_;
  const std::string& host_;
  int port_;
  GCancellable* cancellable_;
  std::coroutine_handle<> waiter_;
  GSocketConnection* connection_ = nullptr;
};

class GioLatencyProbe : public LatencyProbe {
 public:
  Task<std::optional<Duration>> measure(std::string host, int port, Duration limit,
                                        CancelToken cancel) override {
    // Ports outside 1..65535 would not fit the guint16 cast, so they, an empty host and an already
    // cancelled token answer none without any connect.
    if (port < 1 || port > 65535 || host.empty() || cancel.cancelled()) co_return std::nullopt;
    PendingWork io(PendingWork::Kind::Io);
    GSocketClient* client = g_socket_client_new();
    GCancellable* cancellable = g_cancellable_new();
    // The limit and the page's cancel both end the attempt through the cancellable.
    Timer deadline = Timer::oneShot(limit, [cancellable] { g_cancellable_cancel(cancellable); });
    uint64_t onCancel = cancel.onCancel([cancellable] { g_cancellable_cancel(cancellable); });
    SteadyTime started = steadyNow();
    ConnectAwaiter connect(client, host, port, cancellable);
    GSocketConnection* connection = co_await connect;
    // Taken right after resumption, before the timer and callback are removed and the connection
    // closed, so cleanup is not counted.
    Duration elapsed = std::chrono::duration_cast<Duration>(steadyNow() - started);
    deadline.cancel();
    cancel.removeCallback(onCancel);
    std::optional<Duration> answer;
    if (connection) {
      answer = elapsed;
      g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
      g_object_unref(connection);
    }
    g_object_unref(cancellable);
    g_object_unref(client);
    co_return answer;
  }
};

}  // namespace

std::shared_ptr<LatencyProbe> gioLatencyProbe() {
  // One shared instance made on the first call; each measure call still uses its own client and
  // cancellable.
  static auto probe = std::make_shared<GioLatencyProbe>();
  return probe;
}

}  // namespace corvelo
