/*
 * Two modal dialogs for text storage and a trimming helper. FolderNameDialog asks for a name in
 * one entry. GridSizeDialog chooses rows and columns with two scales bounded by the grid state's
 * limits. Both build the same right-aligned cancel and confirm row through addButtons and close
 * with RESPONSE_CANCEL or RESPONSE_OK, leaving the chosen values in their members.
 */
#include "lib/screens/text_storage/text_storage_dialogs.h"

#include <cmath>

#include "lib/screens/text_storage/text_box_grid_state.h"
#include "lib/ui/control_names.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

// The buttons are named "<prefix>.cancel" and "<prefix>.ok", with their translated labels as
// accessible names.
void addButtons(Gtk::Box& row, Gtk::Button& cancel, Gtk::Button& confirm, const std::string& prefix,
                const std::string& confirmKey) {
  cancel.set_label(tr("text_storage.cancel"));
  ui::nameControl(cancel, prefix + ".cancel", tr("text_storage.cancel"));
  confirm.set_label(tr(confirmKey));
  ui::nameControl(confirm, prefix + ".ok", tr(confirmKey));
  confirm.get_style_context()->add_class("suggested-action");
  row.set_halign(Gtk::ALIGN_END);
  row.pack_start(cancel, Gtk::PACK_SHRINK);
  row.pack_start(confirm, Gtk::PACK_SHRINK);
}

}  // namespace

// For example, "  ab c \n" becomes "ab c". An empty or all-blank text gives "".
std::string trimBlanks(const std::string& text) {
  constexpr const char* kBlanks = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return "";
  // The length counts from the first to the last non-blank character, both included.
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

FolderNameDialog::FolderNameDialog(const std::string& title, const std::string& label,
                                   const std::string& hint, const std::string& initial,
                                   bool keepOpenWhenBlank)
    : ModalDialog(title, 360, 170) {
  get_style_context()->add_class("text-storage-dialog");
  label_.set_text(label);
  label_.set_xalign(0);
  entry_.set_text(initial);
  entry_.set_placeholder_text(hint);
  // Without a label, the hint becomes the entry's accessible name.
  ui::nameControl(entry_, "text_storage.dialog.name", label.empty() ? hint : label);
  // Enter goes through signal_activate to confirm, so the empty-name check applies to it as well.
  entry_.set_activates_default(false);
  addButtons(buttons_, cancel_, ok_, "text_storage.dialog", "text_storage.ok");
  cancel_.signal_clicked().connect([this] { close(Gtk::RESPONSE_CANCEL); });
  auto confirm = [this, keepOpenWhenBlank] {
    // With keepOpenWhenBlank, OK and Enter do nothing while name() is empty.
    if (keepOpenWhenBlank && name().empty()) return;
    close(Gtk::RESPONSE_OK);
  };
  ok_.signal_clicked().connect(confirm);
  entry_.signal_activate().connect(confirm);
  Gtk::Box& box = content();
  box.set_spacing(12);
  box.set_border_width(16);
  if (!label.empty()) box.pack_start(label_, Gtk::PACK_SHRINK);
  box.pack_start(entry_, Gtk::PACK_SHRINK);
  box.pack_end(buttons_, Gtk::PACK_SHRINK);
  entry_.grab_focus();
}

GridSizeDialog::GridSizeDialog(int rows, int columns)
    : ModalDialog(tr("text_storage.settings"), 300, 240), rows_(rows), columns_(columns) {
  get_style_context()->add_class("text-storage-dialog");
  // Whole steps of 1 from 1 to the limit, shown without decimals to the right of the scale.
  auto setUp = [](Gtk::Scale& scale, int most, int value, const std::string& name) {
    scale.set_range(1, most);
    scale.set_increments(1, 1);
    scale.set_digits(0);
    scale.set_round_digits(0);
    scale.set_value(value);
    scale.set_value_pos(Gtk::POS_RIGHT);
    scale.set_name(name);
  };
  setUp(rowScale_, TextBoxGridState::kMaxRows, rows, "text_storage.settings.rows");
  setUp(columnScale_, TextBoxGridState::kMaxColumns, columns, "text_storage.settings.columns");
  ui::setAccessibleName(rowScale_, tr("text_storage.row_count"));
  ui::setAccessibleName(columnScale_, tr("text_storage.col_count"));
  rowScale_.signal_value_changed().connect([this] {
    // The value is truncated to an int before it is stored and shown.
    rows_ = static_cast<int>(std::trunc(rowScale_.get_value()));
    showValues();
  });
  columnScale_.signal_value_changed().connect([this] {
    columns_ = static_cast<int>(std::trunc(columnScale_.get_value()));
    showValues();
  });
  for (Gtk::Label* line : {&rowLine_, &columnLine_}) line->set_xalign(0);
  addButtons(buttons_, cancel_, save_, "text_storage.settings", "text_storage.save");
  cancel_.signal_clicked().connect([this] { close(Gtk::RESPONSE_CANCEL); });
  save_.signal_clicked().connect([this] { close(Gtk::RESPONSE_OK); });
  Gtk::Box& box = content();
  box.set_spacing(8);
  box.set_border_width(16);
  for (Gtk::Widget* widget : std::initializer_list<Gtk::Widget*>{&rowLine_, &rowScale_, &columnLine_, &columnScale_})
    box.pack_start(*widget, Gtk::PACK_SHRINK);
  box.pack_end(buttons_, Gtk::PACK_SHRINK);
  // Fills both lines before any scale has moved.
  showValues();
}

void GridSizeDialog::showValues() {
  // The translated label followed by the count, for example "… 5".
  rowLine_.set_text(tr("text_storage.row_count") + " " + std::to_string(rows_));
  columnLine_.set_text(tr("text_storage.col_count") + " " + std::to_string(columns_));
}

}  // namespace corvelo
