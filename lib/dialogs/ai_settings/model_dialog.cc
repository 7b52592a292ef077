/*
 * Builds the add and edit model dialog from a ModelForm. Each of the six fields_ gets a label, a
 * ValidatedField that checks its text with ModelForm::fieldError, and the form's starting text.
 * The provider dropdown, the base URL info button and a row that pairs temperature with max tokens
 * are arranged around the fields. form() reads the widgets back into a new ModelForm; confirm
 * validates everything and closes with OK, and runModelDialog hands back the form only for OK.
 * showExamples may fill the base URL from the provider's example, guarded by a lifetime token.
 */
#include "lib/dialogs/ai_settings/model_dialog.h"

#include "lib/dialogs/ai_settings/url_info_dialog.h"
#include "lib/ui/control_names.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

constexpr const char* kInfo = "settings.ai_models.model_info.";

// Keeps what follows the first '.', so "ModelType.qwen" gives "qwen". With no '.', npos + 1 wraps
// to 0 and the whole text is kept. This id is both the dropdown item's id and what form() matches
// back.
std::string typeName(ModelType type) {
  std::string text = modelTypeText(type);
  return text.substr(text.find('.') + 1);
}

std::string titleOf(ModelDialog::Use use) {
  return tr(use == ModelDialog::Use::add ? "settings.ai_models.add_model" : "settings.ai_models.edit_model");
}

}  // namespace

ModelDialog::ModelDialog(Gtk::Window* parent, const ModelForm& form, Use use)
    : ModalDialog(titleOf(use), 520, -1),
      fields_{{{ModelField::displayName, "display_name", "display_name", "display_name_hint"},
               {ModelField::modelName, "model_name", "model_name", "model_name_hint"},
               {ModelField::baseUrl, "base_url", "base_url", "base_url_hint"},
               {ModelField::apiKey, "api_key", "api_key", "api_key_hint"},
               {ModelField::temperature, "temperature", "temperature", "temperature_hint"},
               {ModelField::maxTokens, "max_tokens", "max_tokens", "max_tokens_hint"}}} {
  set_name("aisettings.model_dialog");
  get_style_context()->add_class("aisettings-model-dialog");
  if (parent) set_transient_for(*parent);
  // The starting type is kept for form() to fall back on when the dropdown's selection matches no
  // offered type.
  initialType_ = form.type;
  for (Field& f : fields_) buildField(f, form.text(f.field));
  field(ModelField::apiKey).input.setPassword(true);
  field(ModelField::temperature).input.entry().set_input_purpose(Gtk::INPUT_PURPOSE_NUMBER);
  field(ModelField::maxTokens).input.entry().set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);

  providerLabel_.set_text(tr(std::string(kInfo) + "api_provider"));
  providerLabel_.set_xalign(0);
  std::vector<ui::Dropdown::Item> items;
  for (ModelType type : ModelForm::offeredTypes())
    items.push_back({typeName(type), tr(ModelForm::providerLabelKey(type))});
  provider_.setItems(items);
  provider_.select(typeName(form.type));
  ui::nameControl(provider_, "aisettings.model_dialog.provider", providerLabel_.get_text());
  providerBox_.pack_start(providerLabel_, Gtk::PACK_SHRINK);
  providerBox_.pack_start(provider_, Gtk::PACK_SHRINK);

  urlInfo_.setName("aisettings.model_dialog.base_url_info");
  urlInfo_.setTooltipText(tr(std::string(kInfo) + "url_info.title"));
  urlInfo_.set_valign(Gtk::ALIGN_START);
  urlInfo_.signal_clicked().connect([this] { spawn(showExamples()); });
  Field& url = field(ModelField::baseUrl);
  // The URL input moves into a row with the info button, and that row goes back under the label,
  // so the button sits to the right of the entry.
  url.box.remove(url.input);
  urlRow_.pack_start(url.input, Gtk::PACK_EXPAND_WIDGET);
  urlRow_.pack_start(urlInfo_, Gtk::PACK_SHRINK);
  url.box.pack_start(urlRow_, Gtk::PACK_SHRINK);

  // Homogeneous, so temperature and max tokens share the row's width equally.
  numbersRow_.set_homogeneous(true);
  numbersRow_.pack_start(field(ModelField::temperature).box, Gtk::PACK_EXPAND_WIDGET);
  numbersRow_.pack_start(field(ModelField::maxTokens).box, Gtk::PACK_EXPAND_WIDGET);

  Gtk::Box& box = content();
  box.set_spacing(10);
  box.set_border_width(16);
  box.pack_start(field(ModelField::displayName).box, Gtk::PACK_SHRINK);
  box.pack_start(providerBox_, Gtk::PACK_SHRINK);
  box.pack_start(field(ModelField::modelName).box, Gtk::PACK_SHRINK);
  box.pack_start(url.box, Gtk::PACK_SHRINK);
  box.pack_start(field(ModelField::apiKey).box, Gtk::PACK_SHRINK);
  box.pack_start(numbersRow_, Gtk::PACK_SHRINK);

  const std::string cancelText = tr("settings.ai_models.actions.cancel");
  const std::string confirmText =
      tr(use == Use::edit ? "settings.ai_models.actions.save" : "settings.ai_models.add_model");
  cancel_.set_label(cancelText);
  confirm_.set_label(confirmText);
  ui::nameControl(cancel_, "aisettings.model_dialog.cancel", cancelText);
  ui::nameControl(confirm_, "aisettings.model_dialog.confirm", confirmText);
  confirm_.get_style_context()->add_class("suggested-action");
  cancel_.signal_clicked().connect([this] { close(Gtk::RESPONSE_CANCEL); });
  confirm_.signal_clicked().connect([this] { confirm(); });
  buttons_.set_halign(Gtk::ALIGN_END);
  buttons_.pack_start(cancel_, Gtk::PACK_SHRINK);
  buttons_.pack_start(confirm_, Gtk::PACK_SHRINK);
  // pack_end keeps the buttons at the bottom, below the fields packed from the start.
  box.pack_end(buttons_, Gtk::PACK_SHRINK);
}

ModelDialog::~ModelDialog() {
  // Ending the lifetime makes tokens held by a pending showExamples test false, so it does not
  // write into fields that are being destroyed.
  lifetime_.end();
}

void ModelDialog::buildField(Field& f, const std::string& text) {
  const std::string label = tr(std::string(kInfo) + f.labelKey);
  f.label.set_text(label);
  f.label.set_xalign(0);
  f.input.setNames(std::string("aisettings.model_dialog.") + f.name, label);
  f.input.entry().set_placeholder_text(tr(std::string(kInfo) + f.hintKey));
  // The validator captures only which field it checks, not the Field itself.
  f.input.setValidator([which = f.field](const std::string& value) { return ModelForm::fieldError(which, value); });
  f.input.setText(text);
  f.box.pack_start(f.label, Gtk::PACK_SHRINK);
  f.box.pack_start(f.input, Gtk::PACK_SHRINK);
}

// A linear search over the six fields; a value not found among them gives the first field.
ModelDialog::Field& ModelDialog::field(ModelField which) {
  for (Field& f : fields_)
    if (f.field == which) return f;
  return fields_[0];
}

ModelForm ModelDialog::form() const {
  ModelForm form;
  form.type = initialType_;  // a type the list does not offer stays as it was
  for (const Field& f : fields_) {
    std::string value = f.input.text();
    switch (f.field) {
      case ModelField::displayName: form.displayName = value; break;
      case ModelField::modelName: form.modelName = value; break;
      case ModelField::baseUrl: form.baseUrl = value; break;
      case ModelField::apiKey: form.apiKey = value; break;
      case ModelField::temperature: form.temperature = value; break;
      case ModelField::maxTokens: form.maxTokens = value; break;
    }
  }
  // The selected id is compared with each offered type's name. The last match wins, and no match
  // leaves the starting type.
  std::string id = provider_.selectedId();
  for (ModelType type : ModelForm::offeredTypes())
    if (typeName(type) == id) form.type = type;
  return form;
}

void ModelDialog::confirm() {
  bool valid = true;
  // validate comes before && so it runs on every field; all invalid fields show their messages at
  // once, not only the first.
  for (Field& f : fields_) valid = f.input.validate() && valid;
  if (valid) close(Gtk::RESPONSE_OK);
}

Task<void> ModelDialog::showExamples() {
  auto alive = lifetime_.token();
  // The examples are shown for the provider selected now.
  auto examples = runUrlInfoDialog(this, form().type);
  bool useExample = co_await examples;
  // alive is false if the dialog was destroyed during the wait; then no field is touched. The type
  // is read again after the wait.
  if (!alive || !useExample) co_return;
  field(ModelField::baseUrl).input.setText(ModelForm::exampleBaseUrl(form().type));
}

Task<std::optional<ModelForm>> runModelDialog(Gtk::Window* parent, ModelForm form, ModelDialog::Use use) {
  auto dialog = std::make_unique<ModelDialog>(parent, form, use);
  auto wait = dialog->showAndWait();
  int response = co_await wait;
  if (response != Gtk::RESPONSE_OK) co_return std::nullopt;
  // The form is read while the dialog is still owned by this frame.
  co_return dialog->form();
}

}  // namespace corvelo
