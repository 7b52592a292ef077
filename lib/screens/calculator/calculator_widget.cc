/*
 * Builds the calculator card, a right-aligned display over a grid of buttons that drive one
 * Calculator. Each button sends its fixed label to press(), which updates the calculator and then
 * redraws the display. Copy and Paste run as coroutines against the system clipboard and report
 * through short snackbars. A lifetime token keeps them from touching the widget if it is gone by
 * the time the clipboard answers. Word keys show translated labels set by applyTexts(), while
 * dispatch and control names keep the untranslated label.
 */
#include "lib/screens/calculator/calculator_widget.h"

#include <chrono>
#include <vector>

#include "lib/core/clipboard.h"
#include "lib/ui/control_names.h"
#include "lib/ui/snackbar.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

// width is the number of grid columns the key spans; textKey is set only for keys whose visible
// label is a translated word.
struct Key {
  const char* label;  // also names the control
  const char* group;  // the CSS class that colours it
  int width = 1;
  const char* textKey = nullptr;  // the translation shown for a word
};

// Five rows; keys share a row equally, the last row's "=" is as wide as one key.
const std::vector<std::vector<Key>>& keypadRows() {
  static const std::vector<std::vector<Key>> rows = {
      {{"Copy", "calculator-clipboard", 1, "calculator.copy"},
       {"Paste", "calculator-clipboard", 1, "calculator.paste"},
       {"C", "calculator-clear"},
       {"÷", "calculator-operator"}},
      {{"7", "calculator-digit"},
       {"8", "calculator-digit"},
       {"9", "calculator-digit"},
       {"×", "calculator-operator"}},
      {{"4", "calculator-digit"},
       {"5", "calculator-digit"},
       {"6", "calculator-digit"},
       {"-", "calculator-operator"}},
      {{"1", "calculator-digit"},
       {"2", "calculator-digit"},
       {"3", "calculator-digit"},
       {"+", "calculator-operator"}},
      {{"0", "calculator-digit", 2}, {".", "calculator-digit"}, {"=", "calculator-equals"}},
  };
  return rows;
}

void notice(const std::string& text) {
  ui::showSnackbar({.kind = ui::SnackbarKind::info, .title = text,
                    .duration = std::chrono::seconds(2)});
}

}  // namespace

CalculatorWidget::CalculatorWidget(const std::string& name) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  get_style_context()->add_class("calculator-card");
  set_name(name);
  set_hexpand(true);
  set_vexpand(true);
  display_.get_style_context()->add_class("calculator-display");
  display_.set_xalign(1.0);
  // Long numbers lose their start, so the digits typed last stay visible.
  display_.set_ellipsize(Pango::ELLIPSIZE_START);
  display_.set_selectable(true);
  ui::nameControl(display_, name + ".display", "0");
  pack_start(display_, Gtk::PACK_SHRINK);

  keypad_.set_row_homogeneous(true);
  keypad_.set_column_homogeneous(true);
  keypad_.set_row_spacing(6);
  keypad_.set_column_spacing(6);
  keypad_.set_vexpand(true);
  keypad_.get_style_context()->add_class("calculator-keypad");
  int row = 0;
  for (const auto& keys : keypadRows()) {
    int column = 0;
    for (const Key& key : keys) {
      // Columns advance by each key's width, so the last row puts "0" over columns 0 and 1, "." in
      // column 2 and "=" in column 3, in line with the four-key rows.
      auto* button = Gtk::make_managed<Gtk::Button>(key.label);
      button->get_style_context()->add_class("calculator-key");
      button->get_style_context()->add_class(key.group);
      ui::nameControl(*button, name + ".key." + key.label, key.label);
      if (key.textKey) wordKeys_.emplace_back(button, key.textKey);
      std::string label = key.label;
      // press() matches on this copied label, not on the button text, which applyTexts() may
      // replace.
      button->signal_clicked().connect([this, label] { press(label); });
      keypad_.attach(*button, column, row, key.width, 1);
      column += key.width;
    }
    ++row;
  }
  pack_start(keypad_, Gtk::PACK_EXPAND_WIDGET);
  applyTexts();
  redraw();
}

void CalculatorWidget::applyTexts() {
  // Only the visible text and accessible name follow the translation; the control names set in the
  // constructor keep the untranslated label.
  for (auto [button, textKey] : wordKeys_) {
    button->set_label(tr(textKey));
    ui::setAccessibleName(*button, button->get_label());
  }
}

void CalculatorWidget::press(const std::string& key) {
  if (key == "Copy") {
    // Copy and Paste start and return at once; paste() redraws when the clipboard answers, while
    // copying changes nothing that is shown.
    spawn(copy());
  } else if (key == "Paste") {
    spawn(paste());
  } else {
    // Digits, point, equals and clear each go to their own call; every other label here is one of
    // the four operators.
    if (key.size() == 1 && key[0] >= '0' && key[0] <= '9')
      calculator_.addNumber(key[0] - '0');
    else if (key == ".")
      calculator_.addDecimalPoint();
    else if (key == "=")
      calculator_.calculate();
    else if (key == "C")
      calculator_.clear();
    else
      calculator_.addOperator(key);
    redraw();
  }
}

Task<void> CalculatorWidget::copy() {
  LifetimeToken alive = lifetime_.token();
  bool copied = co_await calculator_.copyToClipboard(Clipboard::system());
  // The widget may have been destroyed during the await, so the token is checked before any member
  // is used.
  if (!alive) co_return;
  notice(tr(copied ? "calculator.copied" : "calculator.copy_failed"));
}

Task<void> CalculatorWidget::paste() {
  LifetimeToken alive = lifetime_.token();
  bool pasted = co_await calculator_.pasteFromClipboard(Clipboard::system());
  if (!alive) co_return;
  // The display is redrawn whether or not the paste was accepted, and a refused paste also shows a
  // notice.
  redraw();
  if (!pasted) notice(tr("calculator.paste_invalid"));
}

void CalculatorWidget::redraw() {
  display_.set_text(calculator_.shownNumber());
  ui::setAccessibleName(display_, calculator_.shownNumber());
}

}  // namespace corvelo
