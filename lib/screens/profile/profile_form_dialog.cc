/*
 * Builds a form dialog from a ProfileForm: a title, the text lines, and one labelled
 * ValidatedField per field spec, followed by cancel and confirm buttons. Enter in any field and
 * the confirm button both run submit. It checks every field against all current values and closes
 * with OK only when every check returns empty. askProfileForm shows the dialog, waits for its
 * response, and gives back the values only for OK.
 */
#include "lib/screens/profile/profile_form_dialog.h"

#include "lib/ui/control_names.h"
#include "lib/utils/app_translations.h"

namespace corvelo {

ProfileFormDialog::ProfileFormDialog(ProfileForm form) : ModalDialog(form.title, 420, -1), form_(std::move(form)) {
  set_name(form_.name);
  get_style_context()->add_class("profile-form-dialog");
  body_.set_border_width(20);
  auto* title = Gtk::make_managed<Gtk::Label>(form_.title);
  title->set_name(form_.name + ".title");
  title->set_xalign(0);
  title->set_line_wrap(true);
  title->get_style_context()->add_class("profile-form-title");
  body_.pack_start(*title, Gtk::PACK_SHRINK);
  for (const auto& line : form_.texts) {
    auto* label = Gtk::make_managed<Gtk::Label>(line.text);
    label->set_line_wrap(true);
    label->set_xalign(0);
    if (line.notice) label->get_style_context()->add_class("profile-form-notice");
    body_.pack_start(*label, Gtk::PACK_SHRINK);
  }
  for (const auto& spec : form_.fields) {
    // A label of its own above the field: the placeholder goes as soon as the field has focus.
    auto* label = Gtk::make_managed<Gtk::Label>(spec.label);
    label->set_xalign(0);
    label->get_style_context()->add_class("profile-form-label");
    body_.pack_start(*label, Gtk::PACK_SHRINK);
    // fields_[i] matches form_.fields[i]; submit pairs each field with its check by that index.
    auto field = std::make_unique<ui::ValidatedField>();
    field->setNames(form_.name + "." + spec.name, spec.label);
    field->setPassword(spec.hidden);
    if (spec.email) field->entry().set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
    // Enter in a field checks the whole form, the same as confirm.
    field->entry().signal_activate().connect([this] { submit(); });
    body_.pack_start(*field, Gtk::PACK_SHRINK);
    fields_.push_back(std::move(field));
  }
  content().pack_start(body_, Gtk::PACK_EXPAND_WIDGET);

  const std::string cancelText = tr("common.actions.cancel");
  const std::string confirmText = tr("common.actions.confirm");
  Gtk::Button* cancel = add_button(cancelText, Gtk::RESPONSE_CANCEL);
  ui::nameControl(*cancel, form_.name + ".cancel", cancelText);
  // Not a response button: confirm closes only once every field passes.
  confirm_ = Gtk::make_managed<Gtk::Button>(confirmText);
  ui::nameControl(*confirm_, form_.name + ".confirm", confirmText);
  confirm_->get_style_context()->add_class(form_.destructive ? "destructive-action" : "suggested-action");
  confirm_->signal_clicked().connect([this] { submit(); });
  // Packed by hand into the action area, so a click runs submit and does not close the dialog by
  // itself.
  get_action_area()->pack_end(*confirm_, Gtk::PACK_SHRINK);
  content().show_all();
  confirm_->show();
}

std::vector<std::string> ProfileFormDialog::values() const {
  std::vector<std::string> all;
  for (const auto& field : fields_) all.push_back(field->text());
  return all;
}

void ProfileFormDialog::submit() {
  const std::vector<std::string> all = values();
  bool valid = true;
  // Every field is checked, without stopping at the first error, so each field shows its own error
  // or loses an old one. For a new password "abc" and a confirmation "abd", both fields get an
  // error in one pass. A field with no check always passes.
  for (size_t i = 0; i < fields_.size(); ++i) {
    const auto& check = form_.fields[i].check;
    const std::string error = check ? check(all[i], all) : "";
    fields_[i]->setError(error);
    valid = valid && error.empty();
  }
  if (valid) close(Gtk::RESPONSE_OK);
}

Task<std::optional<std::vector<std::string>>> askProfileForm(ProfileForm form) {
  // The coroutine owns the dialog until it returns, so values() at the end still reads live
  // fields.
  auto dialog = std::make_unique<ProfileFormDialog>(std::move(form));
  const int response = co_await dialog->showAndWait();
  // Cancel, closing the window and any other response give no values.
  if (response != Gtk::RESPONSE_OK) co_return std::nullopt;
  co_return dialog->values();
}

}  // namespace corvelo
