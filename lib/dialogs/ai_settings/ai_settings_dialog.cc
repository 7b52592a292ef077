/*
 * Builds the AI settings dialog: a side bar with one icon button per kEntries entry, and a slot
 * beside it that holds one page at a time. select swaps the page by deleting the old one and
 * making a new one through createPage, so nothing a page holds survives a change of entry.
 * runAISettingsDialog maps the public entry enum to an index and keeps the dialog alive in its
 * coroutine until it closes; showAISettingsDialog starts that coroutine without waiting.
 */
#include "lib/dialogs/ai_settings/ai_settings_dialog.h"

#include "lib/dialogs/ai_settings/ai_models_page_view.h"
#include "lib/screens/prompts/prompts_page_view.h"
#include "lib/ui/control_names.h"
#include "lib/ui/icon_button.h"
#include "lib/ui/outside_click.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

struct SideBarEntry {
  const char* icon;
  const char* name;  // the widget's name and the translation key of its label
};

// kEntries is indexed by Entry values, so its order must stay modelsEntry 0 and promptsEntry 1.
constexpr SideBarEntry kEntries[] = {{"computer-symbolic", "aisettings.sidebar.models"},
                                     {"chat-message-new-symbolic", "aisettings.sidebar.prompts"}};

}  // namespace

AichatSettingDialog::AichatSettingDialog(Gtk::Window& parent, int initialIndex) : ModalDialog("", 760, 720) {
  set_name("aisettings");
  get_style_context()->add_class("aisettings-dialog");
  set_transient_for(parent);
  set_decorated(false);
  ui::closeOnOutsideClick(*this);

  sideBar_.set_size_request(60, -1);
  sideBar_.get_style_context()->add_class("aisettings-sidebar");
  sideBar_.set_margin_top(12);
  auto* header = Gtk::make_managed<Gtk::Image>();
  header->set_from_icon_name("emblem-system-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
  sideBar_.pack_start(*header, Gtk::PACK_SHRINK);
  sideBar_.pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
  // entries_ is filled before select and applyTexts run below, and both of them dereference it.
  for (int index : {modelsEntry, promptsEntry}) {
    const SideBarEntry& entry = kEntries[index];
    auto* button = Gtk::make_managed<ui::IconButton>(entry.icon, 22);
    button->setName(entry.name);
    button->set_halign(Gtk::ALIGN_CENTER);
    button->signal_clicked().connect([this, index] { select(index); });
    sideBar_.pack_start(*button, Gtk::PACK_SHRINK);
    entries_[index] = button;
  }
  pageSlot_.set_hexpand(true);
  row_.pack_start(sideBar_, Gtk::PACK_SHRINK);
  row_.pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_VERTICAL), Gtk::PACK_SHRINK);
  row_.pack_start(pageSlot_, Gtk::PACK_EXPAND_WIDGET);
  row_.set_margin_start(16);
  row_.set_margin_end(16);
  row_.set_margin_top(16);
  row_.set_margin_bottom(16);
  content().pack_start(row_, Gtk::PACK_EXPAND_WIDGET);
  // page_ is still null here, so select always builds the first page.
  select(initialIndex);
  applyTexts();
  row_.show_all();
}

void AichatSettingDialog::applyTexts() {
  for (int index : {modelsEntry, promptsEntry})
    entries_[index]->setTooltipText(tr(kEntries[index].name));
}

void AichatSettingDialog::select(int index) {
  // Any other index falls back to the models page: 7 or -1 open the models page.
  if (index != promptsEntry) index = modelsEntry;
  // Reselecting the shown entry keeps its page; the page_ test lets the first call build a page
  // whatever selected_ holds.
  if (index == selected_ && page_) return;
  if (page_) {
    pageSlot_.remove(*page_);
    // The old page is deleted outright, so the next selection rebuilds it from nothing.
    delete page_;
  }
  selected_ = index;
  // Only the selected entry's button carries the "selected" style class.
  for (int i : {modelsEntry, promptsEntry}) {
    auto style = entries_[i]->get_style_context();
    if (i == index)
      style->add_class("selected");
    else
      style->remove_class("selected");
  }
  page_ = createPage(index);
  pageSlot_.pack_start(*page_, Gtk::PACK_EXPAND_WIDGET);
  page_->show_all();
}

Gtk::Widget* AichatSettingDialog::createPage(int index) {
  if (index == promptsEntry) return Gtk::make_managed<PromptsPageView>();
  return Gtk::make_managed<AIModelsPageView>();
}

Task<void> runAISettingsDialog(Gtk::Window& parent, AISettingsEntry entry) {
  // Only prompts maps to promptsEntry; every other entry opens the models page.
  int index = entry == AISettingsEntry::prompts ? AichatSettingDialog::promptsEntry : AichatSettingDialog::modelsEntry;
  auto dialog = std::make_unique<AichatSettingDialog>(parent, index);
  // The dialog is owned by this coroutine's frame until showAndWait completes.
  auto wait = dialog->showAndWait();
  co_await wait;
}

void showAISettingsDialog(Gtk::Window& parent, AISettingsEntry entry) {
  spawn(runAISettingsDialog(parent, entry));
}

}  // namespace corvelo
