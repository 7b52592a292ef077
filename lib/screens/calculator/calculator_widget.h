#pragma once

#include <gtkmm.h>

#include <string>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"
#include "lib/screens/calculator/calculator.h"

namespace corvelo {

// One calculator card: the shown number over a keypad of five rows. The card owns its model.
class CalculatorWidget : public Gtk::Box {
 public:
  // Controls are named "<name>.display" and "<name>.key.<label>".
  explicit CalculatorWidget(const std::string& name);

  const Calculator& calculator() const { return calculator_; }

 private:
  void press(const std::string& key);
  Task<void> copy();
  Task<void> paste();
  void redraw();

  Calculator calculator_;
  Gtk::Label display_;
  Gtk::Grid keypad_;
  Lifetime lifetime_;
};

}  // namespace corvelo
