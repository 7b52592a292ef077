#pragma once
// The model dialog of the models page: display name, provider, model name, base URL (with
// its examples), API key (masked), temperature and maximum tokens. Its confirm button checks
// every field and closes only when all are valid; a click outside does not close it.

#include <gtkmm.h>

#include <array>
#include <optional>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"
#include "lib/dialogs/ai_settings/ai_models_page_state.h"
#include "lib/dialogs/ai_settings/model_form.h"
#include "lib/ui/dropdown.h"
#include "lib/ui/icon_button.h"
#include "lib/ui/modal_dialog.h"
#include "lib/ui/validated_field.h"

namespace corvelo {

class ModelDialog : public ui::ModalDialog {
 public:
  using Use = AIModelsPageState::DialogUse;
  ModelDialog(Gtk::Window* parent, const ModelForm& form, Use use);
  ~ModelDialog() override;

  // The form as the fields show it.
  ModelForm form() const;
  // Checks every field, each invalid one showing its message; closes when all are valid.
  void confirm();

 private:
  struct Field {
    ModelField field;
    const char* name;
    const char* labelKey;
    const char* hintKey;
    Gtk::Box box{Gtk::ORIENTATION_VERTICAL, 4};
    Gtk::Label label{};
    ui::ValidatedField input{};
  };
  void buildField(Field& field, const std::string& text);
  Field& field(ModelField which);
  Task<void> showExamples();

  std::array<Field, 6> fields_;
  Gtk::Box providerBox_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Label providerLabel_;
  ui::Dropdown provider_;
  Gtk::Box urlRow_{Gtk::ORIENTATION_HORIZONTAL, 4};
  ui::IconButton urlInfo_{"dialog-information-symbolic"};
  Gtk::Box numbersRow_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Box buttons_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button cancel_;
  Gtk::Button confirm_;
  ModelType initialType_ = ModelType::openai;
  Lifetime lifetime_;
};

// The confirmed form, or none when the user cancelled.
Task<std::optional<ModelForm>> runModelDialog(Gtk::Window* parent, ModelForm form, ModelDialog::Use use);

}  // namespace corvelo
