/*
 * Pairs an entry with an error label below it. The entry's "error" style class and the label's
 * visibility always follow the last text given to setError.
 */
#include "lib/ui/validated_field.h"

#include "lib/ui/control_names.h"

namespace corvelo::ui {

ValidatedField::ValidatedField() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2) {
  get_style_context()->add_class("validated-field");
  error_.set_xalign(0);
  error_.set_line_wrap(true);
  // The line wraps within the field's width and never widens the field.
  error_.set_max_width_chars(1);
  error_.get_style_context()->add_class("error-text");
  error_.get_style_context()->add_class("field-error");
  // Stops a parent's show_all from showing an empty error line; setError alone controls its
  // visibility.
  error_.set_no_show_all(true);
  pack_start(entry_, Gtk::PACK_SHRINK);
  pack_start(error_, Gtk::PACK_SHRINK);
  // Any edit, including one made by setText, clears the shown error until validate runs again.
  entry_.signal_changed().connect([this] { setError(""); });
}

void ValidatedField::setNames(const std::string& widgetName, const std::string& label) {
  nameControl(entry_, widgetName, label);
  entry_.set_placeholder_text(label);
  error_.set_name(widgetName + ".error");
}

void ValidatedField::setPassword(bool hidden) {
  entry_.set_visibility(!hidden);
  entry_.set_input_purpose(hidden ? Gtk::INPUT_PURPOSE_PASSWORD : Gtk::INPUT_PURPOSE_FREE_FORM);
}

bool ValidatedField::validate() {
  // With no validator the answer is "", so the field always passes.
  setError(validator_ ? validator_(text()) : "");
  return error_.get_text().empty();
}

void ValidatedField::setError(const std::string& error) {
  error_.set_text(error);
  error_.set_visible(!error.empty());
  auto style = entry_.get_style_context();
  if (error.empty())
    style->remove_class("error");
  else
    style->add_class("error");
}

}  // namespace corvelo::ui
