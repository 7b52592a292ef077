/*
 * Builds a modal that explains the base URL and shows the example base URL of the given model
 * type. The example sits as selectable text beside a copy icon button. That button only closes the
 * dialog with kUseExample, while the close button answers RESPONSE_CLOSE. runUrlInfoDialog turns
 * the response into a bool, so the caller decides what using the example means.
 */
#include "lib/dialogs/ai_settings/url_info_dialog.h"

#include "lib/dialogs/ai_settings/model_form.h"
#include "lib/ui/control_names.h"
#include "lib/ui/icon_button.h"
#include "lib/ui/outside_click.h"
#include "lib/utils/app_translations.h"

namespace corvelo {

UrlInfoDialog::UrlInfoDialog(Gtk::Window* parent, ModelType type)
    : ModalDialog(tr("settings.ai_models.model_info.url_info.title"), 460, -1) {
  set_name("aisettings.url_info");
  get_style_context()->add_class("aisettings-url-info");
  if (parent) set_transient_for(*parent);
  ui::closeOnOutsideClick(*this);
  text_.set_text(tr("settings.ai_models.model_info.url_info.example"));
  text_.set_line_wrap(true);
  text_.set_xalign(0);
  example_.set_text(ModelForm::exampleBaseUrl(type));
  // Selectable, so the user can copy the address by hand as well.
  example_.set_selectable(true);
  example_.set_xalign(0);
  example_.set_name("aisettings.url_info.example");
  example_.get_style_context()->add_class("aisettings-example-url");
  auto* copy = Gtk::make_managed<ui::IconButton>("edit-copy-symbolic");
  copy->setName("aisettings.url_info.use");
  copy->setTooltipText(tr("settings.ai_models.model_info.url_info.copy_tooltip"));
  // This dialog does not touch any field itself; the kUseExample response is all the caller gets.
  copy->signal_clicked().connect([this] { close(kUseExample); });
  exampleRow_.pack_start(example_, Gtk::PACK_EXPAND_WIDGET);
  exampleRow_.pack_start(*copy, Gtk::PACK_SHRINK);
  Gtk::Box& box = content();
  box.set_spacing(12);
  box.set_border_width(16);
  box.pack_start(text_, Gtk::PACK_SHRINK);
  box.pack_start(exampleRow_, Gtk::PACK_SHRINK);
  const std::string closeText = tr("settings.ai_models.actions.close");
  Gtk::Button* closeButton = add_button(closeText, Gtk::RESPONSE_CLOSE);
  ui::nameControl(*closeButton, "aisettings.url_info.close", closeText);
}

Task<bool> runUrlInfoDialog(Gtk::Window* parent, ModelType type) {
  // The dialog lives in the coroutine frame until the response arrives, and is destroyed at
  // co_return.
  auto dialog = std::make_unique<UrlInfoDialog>(parent, type);
  auto wait = dialog->showAndWait();
  int response = co_await wait;
  // Any other response, such as RESPONSE_CLOSE, gives false.
  co_return response == UrlInfoDialog::kUseExample;
}

}  // namespace corvelo
