#pragma once
// The profile page's form dialogs: a title, lines of text (some small and in italics), any
// number of fields with their checks, and cancel and confirm buttons. Confirm checks every
// field and closes only when all pass; the answer is the fields' values, none on cancel.
//
//   ProfileForm form{.name = "profile.change_email", .title = tr(settings.userpage.change_email)};
//   form.fields.push_back({"password", tr(settings.userpage.current_password), true, check});
//   auto values = co_await askProfileForm(form);

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/async/task.h"
#include "lib/ui/modal_dialog.h"
#include "lib/ui/validated_field.h"

namespace corvelo {

struct ProfileFormField {
  std::string name;  // the entry is "<form name>.<name>"
  std::string label;
  bool hidden = false;
  // The field's value and every field's value, in order; "" when the value is fine.
  std::function<std::string(const std::string& value, const std::vector<std::string>& values)> check;
  bool email = false;
};

struct ProfileFormText {
  std::string text;
  bool notice = false;  // small, in italics
};

struct ProfileForm {
  std::string name;
  std::string title;
  std::vector<ProfileFormText> texts = {};
  std::vector<ProfileFormField> fields = {};
  bool destructive = false;  // the confirm button in red
};

class ProfileFormDialog : public ui::ModalDialog {
 public:
  explicit ProfileFormDialog(ProfileForm form);

  std::vector<std::string> values() const;
  ui::ValidatedField& field(size_t index) { return *fields_[index]; }
  Gtk::Button& confirmButton() { return *confirm_; }
  // Checks every field; closes with OK when all pass.
  void submit();

 private:
  ProfileForm form_;
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 10};
  std::vector<std::unique_ptr<ui::ValidatedField>> fields_;
  Gtk::Button* confirm_ = nullptr;
};

Task<std::optional<std::vector<std::string>>> askProfileForm(ProfileForm form);

}  // namespace corvelo
