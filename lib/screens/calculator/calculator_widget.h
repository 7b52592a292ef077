#pragma once

#include <gtkmm.h>

#include <string>
#include <utility>
#include <vector>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"
#include "lib/screens/calculator/calculator.h"
#include "lib/ui/locale_follower.h"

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
  void applyTexts();

  Calculator calculator_;
  Gtk::Label display_;
  Gtk::Grid keypad_;
  // The keys that show a word, with its translation key.
  std::vector<std::pair<Gtk::Button*, const char*>> wordKeys_;
  Lifetime lifetime_;
  ui::LocaleFollower texts_{[this] { applyTexts(); }};
};

}  // namespace corvelo
