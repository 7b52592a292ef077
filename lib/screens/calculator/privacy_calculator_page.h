#pragma once

#include <gtkmm.h>

#include <vector>

#include "lib/screens/calculator/privacy_calculator_page_state.h"
#include "lib/ui/icon_button.h"
#include "lib/ui/page_view.h"

namespace corvelo {

// One to four calculators side by side or in two rows, and a menu that chooses how many.
class PrivacyCalculatorPage : public ui::PageView {
 public:
  PrivacyCalculatorPage();

 private:
  void applyTexts() override;
  void buildCalculatorLayout();

  PrivacyCalculatorPageState state_;
  Gtk::Box titleBar_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label title_;
  Gtk::MenuButton countButton_;
  Gtk::Menu countMenu_;
  std::vector<Gtk::MenuItem*> countItems_;  // 1 to 4
  Gtk::Box cards_{Gtk::ORIENTATION_VERTICAL, 12};
};

}  // namespace corvelo
