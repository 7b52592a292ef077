/*
 * Registers the host with the GNOME session manager over D-Bus through a chain of callbacks. The
 * constructor asks for the session bus. onBus then calls RegisterClient, and onRegistered keeps
 * the returned client path and subscribes to that client's signals, which onSignal handles. Each
 * step runs only after the one before it succeeded, and the shared cancellable lets the destructor
 * cut off a step still pending. bus_, clientPath_ and subscription_ are filled in along the way
 * and tell the destructor what to undo.
 */
#include "runner/session_client.h"

#include <cstdlib>
#include <utility>

namespace {

constexpr const char* kManagerName = "org.gnome.SessionManager";
constexpr const char* kManagerPath = "/org/gnome/SessionManager";
constexpr const char* kClientInterface = "org.gnome.SessionManager.ClientPrivate";
// Caps each bus call at five seconds, so a manager that never answers cannot keep a call pending
// longer than that.
constexpr int kCallTimeoutMs = 5000;

}  // namespace

SessionClient::SessionClient(std::string applicationId, std::function<void()> onEnd)
    : applicationId_(std::move(applicationId)), onEnd_(std::move(onEnd)), cancellable_(g_cancellable_new()) {
  // this is passed as the callback data. Cancelling in the destructor makes onBus return before it
  // reads that pointer.
  g_bus_get(G_BUS_TYPE_SESSION, cancellable_, &SessionClient::onBus, this);
}

SessionClient::~SessionClient() {
  // Cancelling first makes a pending onBus or onRegistered end with an error, so either one
  // returns before touching this object.
  g_cancellable_cancel(cancellable_);
  if (bus_) {
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    // A non-empty path means registration succeeded. The call carries no cancellable and no
    // callback, so it is still sent while the object goes away.
    if (!clientPath_.empty()) {
      // Nobody waits for the answer; a manager that misses it sees the host leave the bus.
      g_dbus_connection_call(bus_, kManagerName, kManagerPath, kManagerName, "UnregisterClient",
                             g_variant_new("(o)", clientPath_.c_str()), nullptr,
                             G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr, nullptr);
    }
    // Drops the reference that g_bus_get_finish handed over in onBus.
    g_object_unref(bus_);
  }
  g_object_unref(cancellable_);
}

void SessionClient::onBus(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    // Cancelled (the host ends) or no session bus: no session manager to hear from.
    g_clear_error(&error);
    return;
  }
  auto* self = static_cast<SessionClient*>(data);
  self->bus_ = bus;
  // The autostart id from the environment, passed as empty text when the variable is unset.
  const char* startupId = std::getenv("DESKTOP_AUTOSTART_ID");
  g_dbus_connection_call(bus, kManagerName, kManagerPath, kManagerName, "RegisterClient",
                         g_variant_new("(ss)", self->applicationId_.c_str(), startupId ? startupId : ""),
                         G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs,
                         self->cancellable_, &SessionClient::onRegistered, self);
}

void SessionClient::onRegistered(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!answer) {
    // No session manager on this desktop (or the host ends): nothing to register with.
    g_clear_error(&error);
    return;
  }
  auto* self = static_cast<SessionClient*>(data);
  const gchar* path = nullptr;
  // The "&o" format borrows the path from answer, so the path is copied into clientPath_ before
  // answer is released.
  g_variant_get(answer, "(&o)", &path);
  self->clientPath_ = path;
  g_variant_unref(answer);
  // Only signals sent by the manager's name on this client's own path reach onSignal.
  self->subscription_ = g_dbus_connection_signal_subscribe(
      self->bus_, kManagerName, kClientInterface, nullptr, self->clientPath_.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &SessionClient::onSignal, self, nullptr);
}

void SessionClient::onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* signal, GVariant*, gpointer data) {
  auto* self = static_cast<SessionClient*>(data);
  const std::string name = signal;
  // QueryEndSession is answered at once. EndSession runs onEnd_ first and then answers, while Stop
  // runs onEnd_ with no answer.
  if (name == "QueryEndSession") {
    self->respond();
  } else if (name == "EndSession") {
    // The closing is under way (the window gone, the pages handing over) before the answer.
    if (self->onEnd_) self->onEnd_();
    self->respond();
  } else if (name == "Stop") {
    if (self->onEnd_) self->onEnd_();
  }
}

void SessionClient::respond() {
  // Sent to the client's own object path with (true, ""), meaning the session may end with no
  // reason given. The reply is not awaited.
  g_dbus_connection_call(bus_, kManagerName, clientPath_.c_str(), kClientInterface,
                         "EndSessionResponse", g_variant_new("(bs)", TRUE, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr, nullptr);
}
