#pragma once
// How the tray and the settings tell the home page what to do. Every event changes the
// observed value (type × 1000 + a running count), so two events of one type in a row both
// reach the listeners.

#include <sigc++/sigc++.h>

namespace corvelo {

class SystemTrayEventBus {
 public:
  static constexpr int kReloadTray = 1;  // `hide_on_tray` changed: set the tray up or remove it
  static constexpr int kShowAiChat = 2;  // the tray's AI-chat entry

  static void notifyEvent(int type);

  static int eventType();
  static int typeOf(int value) { return value / 1000; }
  // Told the new value on every change; disconnect the connection when the listener goes.
  static sigc::signal<void(int)>& signalChanged();

  static void resetForTesting();
};

}  // namespace corvelo
