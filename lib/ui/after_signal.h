#pragma once
// Rows, cards and buttons a view makes anew from its state are rebuilt here, once the signal
// that changed the state is over: GTK goes on handling the row or button whose signal it
// emits (focus, activation, refs) after the handler returns, so a view that deleted it in
// the handler hands GTK freed memory. A rebuild asked for runs from the main loop before
// the next layout; several asks before it runs rebuild once.

#include <glibmm/main.h>

#include <functional>

namespace corvelo::ui {

class RebuildAfterSignal {
 public:
  explicit RebuildAfterSignal(std::function<void()> rebuild);
  ~RebuildAfterSignal();
  RebuildAfterSignal(const RebuildAfterSignal&) = delete;
  RebuildAfterSignal& operator=(const RebuildAfterSignal&) = delete;

  void request();
  bool pending() const { return pending_.connected(); }

 private:
  std::function<void()> rebuild_;
  sigc::connection pending_;
};

}  // namespace corvelo::ui
