#include <gio/gio.h>

#include <coroutine>
#include <stdexcept>

#include "lib/core/async/pending_work.h"
#include "lib/core/async/timer.h"
#include "lib/core/http/http_types.h"
#include "lib/screens/toolbox/port_scanner/port_scanner.h"

namespace corvelo {
namespace {

constexpr Duration kLookupLimit = std::chrono::seconds(5);

// One g_resolver_lookup_by_name_async, resumed on the main loop with every address or the
// resolver's error message.
class LookupAwaiter {
 public:
  LookupAwaiter(const std::string& host, GCancellable* cancellable)
      : host_(host), cancellable_(cancellable) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter) {
    waiter_ = waiter;
    GResolver* resolver = g_resolver_get_default();
    g_resolver_lookup_by_name_async(resolver, host_.c_str(), cancellable_, &LookupAwaiter::finished,
                                    this);
    g_object_unref(resolver);
  }
  std::vector<std::string> await_resume() const { return addresses_; }
  const std::string& failure() const { return failure_; }

 private:
  static void finished(GObject* source, GAsyncResult* result, gpointer self) {
    auto* awaiter = static_cast<LookupAwaiter*>(self);
    GError* error = nullptr;
    GList* addresses = g_resolver_lookup_by_name_finish(G_RESOLVER(source), result, &error);
    if (addresses) {
      for (GList* item = addresses; item; item = item->next) {
        gchar* text = g_inet_address_to_string(G_INET_ADDRESS(item->data));
        awaiter->addresses_.push_back(text);
        g_free(text);
      }
      g_resolver_free_addresses(addresses);
    } else if (error) {
      awaiter->failure_ = error->message;
      g_error_free(error);
    }
    PendingWork::noteProgress();
    awaiter->waiter_.resume();
  }

  const std::string& host_;
  GCancellable* cancellable_;
  std::coroutine_handle<> waiter_;
  std::vector<std::string> addresses_;
  std::string failure_;
};

Task<std::vector<std::string>> lookUp(std::string host, CancelToken cancel) {
  if (cancel.cancelled()) co_return std::vector<std::string>{};
  PendingWork io(PendingWork::Kind::Io);
  GCancellable* cancellable = g_cancellable_new();
  Timer deadline =
      Timer::oneShot(kLookupLimit, [cancellable] { g_cancellable_cancel(cancellable); });
  uint64_t onCancel = cancel.onCancel([cancellable] { g_cancellable_cancel(cancellable); });
  LookupAwaiter lookup(host, cancellable);
  std::vector<std::string> addresses = co_await lookup;
  deadline.cancel();
  cancel.removeCallback(onCancel);
  g_object_unref(cancellable);
  // Thrown, so that callers can tell a name without addresses from a cancelled lookup.
  if (addresses.empty() && !cancel.cancelled())
    throw HttpError(HttpErrorKind::Resolve, lookup.failure());
  co_return addresses;
}

}  // namespace

HostResolver gioHostResolver() {
  return &lookUp;
}

}  // namespace corvelo
