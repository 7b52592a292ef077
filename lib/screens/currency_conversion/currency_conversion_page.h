/*
 * Declares the converter page: a title bar, an error label, and a stack that switches between the
 * scrolled rows and a spinner, with one RowView for each pair in the state.
 */
#pragma once

#include <gtkmm.h>

#include <array>

#include "lib/screens/currency_conversion/currency_conversion_page_state.h"
#include "lib/ui/dropdown.h"
#include "lib/ui/icon_button.h"
#include "lib/ui/page_view.h"
#include "lib/ui/progress.h"

namespace corvelo {

// The currency converter's view: five rows of amount, currencies, swap and result.
class CurrencyConversionPage : public ui::PageView {
 public:
  CurrencyConversionPage();
  void applyTexts() override;

 private:
  // The widgets of one row, held in place in rowViews_ so that buildRow can pack them by
  // reference.
  struct RowView {
    Gtk::Box box{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Label amountPrefix;
    Gtk::Entry amount;
    ui::Dropdown from;
    ui::IconButton swap{"media-playlist-shuffle-symbolic"};
    Gtk::Label resultPrefix;
    Gtk::Entry result;
    ui::Dropdown to;
  };
  void buildRow(size_t index);
  void redraw();

  CurrencyConversionPageState state_;
  Gtk::Box titleBar_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label title_;
  ui::IconButton refresh_{"view-refresh-symbolic"};
  Gtk::Label error_;
  Gtk::Stack stack_;
  ui::ProgressIndicator spinner_{32};
  Gtk::ScrolledWindow scroll_;
  Gtk::Box rows_{Gtk::ORIENTATION_VERTICAL, 12};
  // Sized by kRows, so each row view lines up with the pair at the same index in state_.pairs().
  std::array<RowView, CurrencyConversionPageState::kRows> rowViews_;
  bool showing_ = false;  // set while the view writes its own fields
};

}  // namespace corvelo
