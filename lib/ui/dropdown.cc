/*
 * Wraps ComboBoxText so that only user choices raise signalSelected: setItems and select set
 * quiet_ around their changes, and on_changed emits only when not quiet.
 */
#include "lib/ui/dropdown.h"

namespace corvelo::ui {

Dropdown::Dropdown() {
  get_style_context()->add_class("dropdown");
}

void Dropdown::setItems(const std::vector<Item>& items) {
  const std::string kept = selectedId();
  quiet_ = true;
  remove_all();
  for (const auto& item : items) append(item.id, item.text);
  if (!kept.empty()) set_active_id(kept);
  quiet_ = false;
}

void Dropdown::select(const std::string& id) {
  quiet_ = true;
  set_active_id(id);
  quiet_ = false;
}

std::string Dropdown::selectedId() const {
  return get_active_id();
}

void Dropdown::on_changed() {
  Gtk::ComboBoxText::on_changed();
  // A change to no active row, as during remove_all, is not reported.
  if (!quiet_ && get_active_row_number() >= 0) selected_.emit(selectedId());
}

}  // namespace corvelo::ui
