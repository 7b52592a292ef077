#pragma once
// A text field with its error line under it. The validator answers the error text for a
// value, or "" when the value is fine; the line shows after validate() and is cleared by
// the next edit:
//
//   ui::ValidatedField email_;
//   email_.setNames("login.email", tr(auth.login.email));
//   email_.setValidator([](const std::string& v) { return v.empty() ? tr(common.errors.required) : ""; });
//   if (!email_.validate()) return;   // on submit

#include <gtkmm.h>

#include <functional>
#include <string>

namespace corvelo::ui {

class ValidatedField : public Gtk::Box {
 public:
  using Validator = std::function<std::string(const std::string& value)>;

  ValidatedField();

  // Widget name for the entry ("<name>") and its error line ("<name>.error"); the label is
  // the entry's accessible name and placeholder.
  void setNames(const std::string& widgetName, const std::string& label);
  void setValidator(Validator validator) { validator_ = std::move(validator); }
  void setPassword(bool hidden);

  std::string text() const { return entry_.get_text(); }
  void setText(const std::string& text) { entry_.set_text(text); }

  // Runs the validator and shows its answer; true when there is no error.
  bool validate();
  // Shows an error that comes from elsewhere (a server's answer); "" clears it.
  void setError(const std::string& error);
  std::string error() const { return error_.get_text(); }

  Gtk::Entry& entry() { return entry_; }

 private:
  Gtk::Entry entry_;
  Gtk::Label error_;
  Validator validator_;
};

}  // namespace corvelo::ui
