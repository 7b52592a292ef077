/*
 * Keeps the last event value and a running count in file-local state, and emits each new value on
 * one shared signal.
 */
#include "lib/services/shell/system_tray_event_bus.h"

namespace corvelo {
namespace {

int value = 0;
int counter = 0;

}  // namespace

void SystemTrayEventBus::notifyEvent(int type) {
  ++counter;
  // The double modulo keeps the count part between 0 and 999 even after the counter wraps
  // negative. For example, type 2 at count 5 gives 2005, and typeOf gives back 2.
  value = type * 1000 + ((counter % 1000) + 1000) % 1000;
  signalChanged().emit(value);
}

int SystemTrayEventBus::eventType() {
  return value;
}

sigc::signal<void(int)>& SystemTrayEventBus::signalChanged() {
  static sigc::signal<void(int)> changed;
  return changed;
}

void SystemTrayEventBus::resetForTesting() {
  value = 0;
  counter = 0;
}

}  // namespace corvelo
