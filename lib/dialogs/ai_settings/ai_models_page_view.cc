/*
 * Builds the models page as a view over AIModelsPageState. The state owns the model lists, the
 * enabled flags and the current tab, and reaches the view only through the four callbacks set in
 * the constructor: redraw, the model dialog, the delete confirmation and the store failure. Two
 * RowBatches make the rows. The default list is filled at each rebuild; the custom list is filled
 * only while its tab is current, and is otherwise marked stale until that tab is switched to.
 * Clicks on rows and on Add start the state's tasks with spawn and are not awaited.
 */
#include "lib/dialogs/ai_settings/ai_models_page_view.h"

#include "lib/dialogs/ai_settings/model_dialog.h"
#include "lib/ui/confirm_dialog.h"
#include "lib/ui/control_names.h"
#include "lib/ui/icon_button.h"
#include "lib/ui/list_row.h"
#include "lib/ui/main_window.h"
#include "lib/ui/notebook_pages.h"
#include "lib/ui/snackbar.h"
#include "lib/utils/app_translations.h"

namespace corvelo {

// Each callback captures this, so it is valid only while the view lives; the model dialog and the
// delete confirmation are both parented through window().
AIModelsPageView::AIModelsPageView()
    : PageView("ai-models-page", "aisettings.models"),
      state_({.redraw = [this] { redraw(); },
              .runModelDialog = [this](ModelForm form, AIModelsPageState::DialogUse use) {
                return runDialog(std::move(form), use);
              },
              .confirmDelete = [this] { return confirmDelete(); },
              .storeFailed =
                  [](const std::string& text) {
                    // A failed store shows only an error snackbar with the state's text; the rows
                    // are left as they are.
                    ui::showSnackbar({ui::SnackbarKind::error, tr("common.status.error"), text});
                  }}) {
  set_spacing(12);
  set_border_width(16);
  heading_.set_xalign(0);
  heading_.get_style_context()->add_class("ai-models-title");
  pack_start(heading_, Gtk::PACK_SHRINK);

  // Neither list selects rows; each row acts through its own buttons and switch.
  for (Gtk::ListBox* list : {&defaultList_, &customList_}) {
    list->set_selection_mode(Gtk::SELECTION_NONE);
    list->get_style_context()->add_class("ai-models-list");
  }
  defaultList_.set_name("aisettings.models.default_list");
  customList_.set_name("aisettings.models.custom_list");
  defaultScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  defaultScroll_.add(defaultList_);
  customScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  customScroll_.add(customList_);
  add_.set_image_from_icon_name("list-add-symbolic");
  add_.set_always_show_image(true);
  add_.set_halign(Gtk::ALIGN_START);
  // Add asks for the model dialog with no model, where an edit passes the row's model; both pass
  // false.
  add_.signal_clicked().connect([this] { spawn(state_.showModelDialog(std::nullopt, false)); });
  customPage_.set_border_width(8);
  customPage_.pack_start(add_, Gtk::PACK_SHRINK);
  customPage_.pack_start(customScroll_, Gtk::PACK_EXPAND_WIDGET);
  defaultScroll_.set_border_width(8);

  tabs_.set_name("aisettings.models.tabs");
  tabs_.append_page(defaultScroll_, defaultTab_);
  tabs_.append_page(customPage_, customTab_);
  // The state learns the new tab first. fillCustomRows returns at once unless the rows are stale,
  // so switching back and forth does not rebuild them.
  tabs_.signal_switch_page().connect([this](Gtk::Widget*, guint page) {
    state_.setTab(static_cast<int>(page));
    // page is the notebook index, so this holds only while customTab equals the position
    // customPage_ was appended at, after the default page.
    if (page == AIModelsPageState::customTab) fillCustomRows();
  });
  pack_start(tabs_, Gtk::PACK_EXPAND_WIDGET);

  // applyTexts ends in rebuildRows, so this is where the rows are first built, from whatever the
  // state holds before the load.
  applyTexts();
  // The load is started and not awaited here.
  spawn(state_.loadAllModels());
}

// The tab pages are members: they leave the tabs quietly before they die (see
// notebook_pages.h).
AIModelsPageView::~AIModelsPageView() {
  ui::removeNotebookPages(tabs_);
}

// Rows take their tooltips from tr when they are made, so rebuilding them is how they follow a new
// language.
void AIModelsPageView::applyTexts() {
  heading_.set_text(tr("settings.ai_models.title"));
  defaultTab_.set_text(tr("settings.ai_models.default_models"));
  customTab_.set_text(tr("settings.ai_models.custom_models"));
  defaultTab_.set_name("aisettings.models.default_tab");
  customTab_.set_name("aisettings.models.custom_tab");
  const std::string addText = tr("settings.ai_models.add_model");
  add_.set_label(addText);
  ui::nameControl(add_, "aisettings.models.add", addText);
  rebuildRows();
}

void AIModelsPageView::redraw() {
  // Example: if 3 is shown and the state is at 4 after a delete, every row is rebuilt and
  // switches_ is refilled. If both are at 4 after a toggle, setOn is only called on each recorded
  // switch.
  if (state_.listRevision() != shownRevision_) {
    rebuildRows();
    return;
  }
  // switches_ holds only the switches of rows already made; rows still waiting for an idle batch
  // read isEnabled when they are made.
  for (auto& [id, toggle] : switches_) toggle->setOn(state_.isEnabled(id));
}

void AIModelsPageView::rebuildRows() {
  shownRevision_ = state_.listRevision();
  // The switches are owned by rows that fill is about to delete, so their pointers must go first.
  switches_.clear();
  // The maker reads state_.defaultModels() when each row is made, which for rows past the first
  // batch is in a later idle callback.
  defaultRows_.fill(state_.defaultModels().size(),
                    [this](size_t i) -> Gtk::Widget& { return defaultRow(i, state_.defaultModels()[i]); });
  customRows_.clear();
  // Custom rows are dropped now and remade only while the custom tab is current: right below, or
  // at the next switch to it.
  customRowsStale_ = true;
  if (state_.tab() == AIModelsPageState::customTab) fillCustomRows();
}

void AIModelsPageView::fillCustomRows() {
  // The stale flag limits filling to once per change of the list.
  if (!customRowsStale_) return;
  customRowsStale_ = false;
  customRows_.fill(state_.customModels().size(),
                   [this](size_t i) -> Gtk::Widget& { return customRow(i, state_.customModels()[i]); });
}

// Each switch is recorded with its model id so redraw can update it in place; a toggle goes
// straight to the state with the captured id.
Gtk::Widget& AIModelsPageView::modelSwitch(const std::string& name, const AIModel& model) {
  auto* toggle = Gtk::make_managed<ui::ToggleSwitch>();
  ui::nameControl(*toggle, name, model.productName);
  toggle->setOn(state_.isEnabled(model.id));
  toggle->signalToggled().connect([this, id = model.id](bool on) { state_.toggleModel(id, on); });
  switches_.emplace_back(model.id, toggle);
  return *toggle;
}

Gtk::Widget& AIModelsPageView::defaultRow(size_t index, const AIModel& model) {
  // Index 0 gives "aisettings.models.default.0", and its switch is named
  // "aisettings.models.default.0.switch".
  const std::string name = "aisettings.models.default." + std::to_string(index);
  auto* row = Gtk::make_managed<ui::ListRow>(name, model.productName);
  row->get_style_context()->add_class("ai-model-card");
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("applications-science-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
  row->setLeading(*icon);
  auto* trailing = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  auto* publisher = Gtk::make_managed<Gtk::Label>(model.publisher);
  publisher->get_style_context()->add_class("secondary-text");
  trailing->pack_start(*publisher, Gtk::PACK_SHRINK);
  trailing->pack_start(modelSwitch(name + ".switch", model), Gtk::PACK_SHRINK);
  row->setTrailing(*trailing);
  return *row;
}

Gtk::Widget& AIModelsPageView::customRow(size_t index, const AIModel& model) {
  const std::string name = "aisettings.models.custom." + std::to_string(index);
  // Custom rows also pass the model id to the row, and they carry three action buttons from the
  // table below.
  auto* row = Gtk::make_managed<ui::ListRow>(name, model.productName, model.modelId);
  row->get_style_context()->add_class("ai-model-card");
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("starred-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
  row->setLeading(*icon);
  auto* trailing = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  struct Action {
    const char* icon;
    const char* name;
    const char* tooltipKey;
    std::function<Task<void>(AIModel)> run;
  };
  const Action actions[] = {
      {"document-edit-symbolic", ".edit", "settings.ai_models.edit_model",
       [this](AIModel m) { return state_.showModelDialog(std::move(m), false); }},
      {"edit-copy-symbolic", ".duplicate", "settings.ai_models.duplicate_model",
       [this](AIModel m) { return state_.duplicateCustomModel(std::move(m)); }},
      {"user-trash-symbolic", ".delete", "settings.ai_models.delete_model",
       [this](AIModel m) { return state_.deleteCustomModel(std::move(m)); }},
  };
  for (const Action& action : actions) {
    auto* button = Gtk::make_managed<ui::IconButton>(action.icon);
    button->setName(name + action.name);
    button->setTooltipText(tr(action.tooltipKey));
    // actions lives only for this call, so the lambda copies run. It also copies model, so a click
    // acts on the model as it was when the row was made.
    button->signal_clicked().connect([run = action.run, model] { spawn(run(model)); });
    trailing->pack_start(*button, Gtk::PACK_SHRINK);
  }
  trailing->pack_start(modelSwitch(name + ".switch", model), Gtk::PACK_SHRINK);
  row->setTrailing(*trailing);
  return *row;
}

Gtk::Window* AIModelsPageView::window() {
  // The dialogs are parented on the page's own toplevel when it is a window, else on the main
  // window.
  if (auto* top = dynamic_cast<Gtk::Window*>(get_toplevel())) return top;
  return ui::mainWindow();
}

Task<std::optional<ModelForm>> AIModelsPageView::runDialog(ModelForm form, AIModelsPageState::DialogUse use) {
  return runModelDialog(window(), std::move(form), use);
}

Task<bool> AIModelsPageView::confirmDelete() {
  ui::ConfirmRequest request{.title = tr("settings.ai_models.delete_model"),
                             .message = tr("settings.ai_models.actions.confirm_delete"),
                             .confirmText = tr("settings.ai_models.actions.delete"),
                             .cancelText = tr("settings.ai_models.actions.cancel"),
                             .destructive = true};
  // The dialog is owned by the coroutine frame, so it stays alive until its response arrives.
  auto dialog = std::make_unique<ui::ConfirmDialog>(request);
  if (auto* parent = window()) dialog->set_transient_for(*parent);
  auto wait = dialog->showAndWait();
  int response = co_await wait;
  // Only OK counts as a yes; the dialog ending with any other response is a no.
  co_return response == Gtk::RESPONSE_OK;
}

}  // namespace corvelo
