#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

// The host as a client of the desktop's session manager (GNOME's, on the session bus): where
// one runs, the host registers with it, and its end of the session (or a request to stop)
// runs `onEnd`, the same closing as the window's close. Asked whether the session may end,
// the host agrees: nothing it holds needs the user's word. Without a session manager nothing
// happens. Everything is asynchronous; the main loop never waits for the bus.
class SessionClient {
 public:
  SessionClient(std::string applicationId, std::function<void()> onEnd);
  ~SessionClient();
  SessionClient(const SessionClient&) = delete;
  SessionClient& operator=(const SessionClient&) = delete;

 private:
  static void onBus(GObject* source, GAsyncResult* result, gpointer self);
  static void onRegistered(GObject* source, GAsyncResult* result, gpointer self);
  static void onSignal(GDBusConnection* bus, const gchar* sender, const gchar* path,
                       const gchar* interface, const gchar* signal, GVariant* parameters,
                       gpointer self);
  void respond();

  std::string applicationId_;
  std::function<void()> onEnd_;
  GCancellable* cancellable_;
  GDBusConnection* bus_ = nullptr;
  std::string clientPath_;
  guint subscription_ = 0;
};
