/*
 * Builds the text storage page's widgets and keeps them in step with TextStoragePageState. The
 * state calls back through its redraw hook, and redraw picks the loading, failed or loaded view,
 * rebuilds the notebook's tabs when the folder names change, and puts one TextListWidget grid into
 * the selected tab's page. The add button, the settings button, a double-click on a tab and the
 * tab menu start coroutines that show a dialog and hand the result to the state, whose redraw then
 * brings the view along. The switching_ flag keeps the notebook's own page-switch signal from
 * echoing the view's changes back into the state.
 */
#include "lib/screens/text_storage/text_storage_page.h"

#include "lib/screens/text_storage/text_storage_dialogs.h"
#include "lib/services/event_logging_service.h"
#include "lib/ui/confirm_dialog.h"
#include "lib/ui/control_names.h"
#include "lib/ui/notebook_pages.h"
#include "lib/ui/snackbar.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

using namespace std::chrono_literals;

// Height in pixels of each tab-menu entry, used as the size request of both items.
constexpr int kMenuEntryHeight = 48;

}  // namespace

// The hooks map the state's requests onto this page: redraw, an info snackbar with translated
// text, a usage event, and a ten-second warning snackbar with a translated title and the notice
// text as given.
TextStoragePage::TextStoragePage(DocumentStore& store, Clipboard& clipboard)
    : PageView("text-storage-page", "text_storage"),
      store_(store),
      clipboard_(clipboard),
      state_(store, TextStoragePageState::Hooks{
                        .redraw = [this] { redraw(); },
                        .snackbar =
                            [](const std::string& key, int seconds) {
                              ui::showSnackbar({.kind = ui::SnackbarKind::info,
                                                .title = tr(key),
                                                .duration = std::chrono::seconds(seconds)});
                            },
                        .logEvent =
                            [](const std::string& event) {
                              EventLoggingService::instance().logEvent(event);
                            },
                        .notice =
                            [](const std::string& text) {
                              ui::showSnackbar({.kind = ui::SnackbarKind::warning,
                                                .title = tr("start_notices.title"),
                                                .message = text,
                                                .duration = std::chrono::seconds(10)});
                            }}) {
  loading_.set_halign(Gtk::ALIGN_CENTER);
  loading_.set_valign(Gtk::ALIGN_CENTER);
  stack_.add(loading_, "loading");

  // Retry runs the whole load again; loadFolders sets loading and redraws first, so the failed
  // view gives way to the spinner.
  failed_.signalRetry().connect([this] { spawn(state_.loadFolders()); });
  stack_.add(failed_, "failed");

  header_.get_style_context()->add_class("text-storage-header");
  header_.set_xalign(0);
  subheader_.get_style_context()->add_class("secondary-text");
  subheader_.set_xalign(0);
  loaded_.pack_start(header_, Gtk::PACK_SHRINK);
  loaded_.pack_start(subheader_, Gtk::PACK_SHRINK);
  tabs_.set_name("text_storage.tabs");
  tabs_.set_scrollable(true);
  tabs_.set_show_border(false);
  add_.setName("text_storage.add");
  add_.signal_clicked().connect([this] { spawn(createNewTab()); });
  settings_.setName("text_storage.settings");
  settings_.signal_clicked().connect([this] { spawn(showSettingsDialog()); });
  tabActions_.pack_start(add_, Gtk::PACK_SHRINK);
  tabActions_.pack_start(settings_, Gtk::PACK_SHRINK);
  tabActions_.set_halign(Gtk::ALIGN_END);
  tabActions_.set_valign(Gtk::ALIGN_START);
  // The notebook's action widget is an empty box whose size request copies the overlaid buttons'
  // allocation, so the tab strip keeps exactly their room free; it is set only on a change, so an
  // unchanged allocation queues no new resize.
  tabActions_.signal_size_allocate().connect([this](Gtk::Allocation& box) {
    int width = 0, height = 0;
    tabActionsRoom_.get_size_request(width, height);
    if (width != box.get_width() || height != box.get_height())
      tabActionsRoom_.set_size_request(box.get_width(), box.get_height());
  });
  tabActionsRoom_.show();
  tabs_.set_action_widget(&tabActionsRoom_, Gtk::PACK_END);
  // Removing and appending pages also emits this signal, so switches made while switching_ is set
  // are not passed to the state; only the user's own tab changes reach selectTab.
  tabs_.signal_switch_page().connect([this](Gtk::Widget*, guint page) {
    if (switching_) return;
    state_.selectTab(static_cast<int>(page));
  });
  tabsOverlay_.add(tabs_);
  tabsOverlay_.add_overlay(tabActions_);
  loaded_.pack_start(tabsOverlay_, Gtk::PACK_EXPAND_WIDGET);
  stack_.add(loaded_, "loaded");
  pack_start(stack_, Gtk::PACK_EXPAND_WIDGET);

  // One menu serves every tab; menuFor_ holds the name of the tab it was last opened for.
  for (Gtk::MenuItem* item : {&renameItem_, &deleteItem_}) {
    item->set_size_request(-1, kMenuEntryHeight);
    tabMenu_.append(*item);
  }
  renameItem_.set_name("text_storage.tab_menu.rename");
  deleteItem_.set_name("text_storage.tab_menu.delete");
  // The menu closes first; its dialog opens a moment later.
  renameItem_.signal_activate().connect([this] {
    // menuFor_ is read when the timer fires, so the dialog acts on the tab the menu was opened
    // for.
    menuDelay_ = Timer::oneShot(10ms, [this] { spawn(renameTab(menuFor_)); });
  });
  deleteItem_.signal_activate().connect([this] {
    menuDelay_ = Timer::oneShot(10ms, [this] { spawn(deleteTab(menuFor_)); });
  });
  tabMenu_.show_all();

  // The state starts with loading set, so this first redraw shows the spinner until loadFolders
  // finishes.
  applyTexts();
  show_all();
  redraw();
  spawn(state_.loadFolders());
}

// Ending the lifetime first makes coroutines still waiting on a dialog or the store see alive as
// false and leave the page alone; the pending menu timer is cancelled since its callback uses
// this.
TextStoragePage::~TextStoragePage() {
  endLifetime();
  menuDelay_.cancel();
  // The pages go before the tab strip does, quietly (see notebook_pages.h).
  dropGrid();
  ui::deleteNotebookPages(tabs_);
}

void TextStoragePage::applyTexts() {
  failed_.applyTexts();
  header_.set_text(tr("text_storage.header"));
  subheader_.set_text(tr("text_storage.subheader"));
  add_.setTooltipText(tr("text_storage.actions.add_category"));
  settings_.setTooltipText(tr("text_storage.settings"));
  renameItem_.set_label(tr("text_storage.actions.rename"));
  deleteItem_.set_label(tr("text_storage.actions.delete"));
  if (grid_) grid_->applyTexts();
}

// Loading wins over failure and failure over the loaded view. On failure the grid is dropped so no
// editor stays behind the failed view.
void TextStoragePage::redraw() {
  loading_.setRunning(state_.loading());
  if (state_.loading()) {
    stack_.set_visible_child(loading_);
    return;
  }
  if (state_.failed()) {
    failed_.setFailure(tr("text_storage.loading_failed"), state_.failureText());
    stack_.set_visible_child(failed_);
    dropGrid();
    return;
  }
  stack_.set_visible_child(loaded_);
  // Tabs come before the grid: showGrid looks up the selected page in the notebook, which must
  // already hold one page per folder.
  rebuildTabs();
  showGrid();
}

void TextStoragePage::rebuildTabs() {
  const auto& names = state_.folderNames();
  switching_ = true;
  // Pages are rebuilt only when the names differ from tabsShown_ in content or order; a selection
  // change alone keeps the pages and the grid. A rebuild drops the grid first, since it lives in a
  // page that is about to be deleted.
  if (names != tabsShown_) {
    dropGrid();
    ui::deleteNotebookPages(tabs_);
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string name = names[i];
      auto* page = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
      auto* label = Gtk::make_managed<Gtk::Label>(name);
      auto* tab = Gtk::make_managed<Gtk::EventBox>();
      tab->set_visible_window(false);
      tab->add(*label);
      // The index in the control name is the folder's position, e.g. the third folder is
      // "text_storage.tab.2"; after a delete the later tabs' names shift down by one.
      ui::nameControl(*tab, "text_storage.tab." + std::to_string(i), name);
      // A double left-click renames and a right-click opens the menu, both returning true so the
      // notebook ignores the press; anything else returns false, so a single left-click still
      // switches tabs.
      tab->signal_button_press_event().connect([this, name](GdkEventButton* event) {
        if (event->type == GDK_2BUTTON_PRESS && event->button == 1) {
          spawn(renameTab(name));
          return true;
        }
        if (event->type == GDK_BUTTON_PRESS && event->button == 3) {
          showTabMenu(event, name);
          return true;
        }
        return false;
      });
      tab->show_all();
      page->show();
      tabs_.append_page(*page, *tab);
    }
    tabsShown_ = names;
  }
  // The selection is set only when it differs; switching_ is still set, so the switch signal this
  // causes is not sent back to the state.
  if (tabs_.get_current_page() != state_.selectedTab()) tabs_.set_current_page(state_.selectedTab());
  switching_ = false;
}

void TextStoragePage::showGrid() {
  const int selected = state_.selectedTab();
  // No grid when there is no folder or the selection lies beyond the list.
  if (selected < 0 || selected >= static_cast<int>(state_.folderNames().size())) return;
  const std::string& name = state_.folderNames()[selected];
  // The existing grid stays when it already shows this folder at the current size; a new folder,
  // row count or column count replaces it, e.g. saving 6 rows over 5 builds a fresh grid.
  if (grid_ && grid_->folderName() == name && grid_->state().rows() == state_.rowCount() &&
      grid_->state().columns() == state_.columnCount())
    return;
  dropGrid();
  // If the selected index has no box page, no grid is made and grid_ stays null.
  auto* page = dynamic_cast<Gtk::Box*>(tabs_.get_nth_page(selected));
  if (!page) return;
  // The page holds the grid as a child, and grid_ keeps the pointer so dropGrid can take it out
  // and delete it.
  grid_ = Gtk::make_managed<TextListWidget>(name, state_.rowCount(), state_.columnCount(), store_,
                                           clipboard_);
  page->pack_start(*grid_, Gtk::PACK_EXPAND_WIDGET);
  grid_->show();
}

void TextStoragePage::dropGrid() {
  if (!grid_) return;
  // Taken out of its page first, then deleted; grid_ is cleared so a second call returns at once.
  if (auto* parent = dynamic_cast<Gtk::Container*>(grid_->get_parent())) parent->remove(*grid_);
  delete grid_;  // its pending saves go to the store
  grid_ = nullptr;
}

void TextStoragePage::showTabMenu(GdkEventButton* event, const std::string& name) {
  menuFor_ = name;
  // The name is stored before the popup so the delayed rename and delete handlers know their tab.
  tabMenu_.popup_at_pointer(reinterpret_cast<GdkEvent*>(event));
}

// keepOpenWhenBlank is true here, so OK with a blank name does not close the dialog; duplicates
// are refused by the state.
Task<void> TextStoragePage::createNewTab() {
  auto alive = lifetime();
  auto dialog = std::make_unique<FolderNameDialog>(tr("text_storage.new_category"), "",
                                                   tr("text_storage.enter_category_name"), "", true);
  Task<int> shown = dialog->showAndWait();
  const int response = co_await shown;
  if (!alive || response != Gtk::RESPONSE_OK) co_return;
  Task<void> added = state_.addNewFolder(dialog->name());
  co_await added;
}

// The rename dialog closes even on a blank name, so a blank or unchanged name ends here without a
// store call.
Task<void> TextStoragePage::renameTab(std::string name) {
  auto alive = lifetime();
  auto dialog = std::make_unique<FolderNameDialog>(tr("text_storage.rename_category"),
                                                   tr("text_storage.category_name"), "", name, false);
  Task<int> shown = dialog->showAndWait();
  const int response = co_await shown;
  if (!alive || response != Gtk::RESPONSE_OK) co_return;
  const std::string newName = dialog->name();
  if (newName.empty() || newName == name) co_return;
  Task<void> renamed = state_.renameFolder(name, newName);
  co_await renamed;
}

// Only the shown folder has a grid, so only its pending text needs flushing; other folders have
// nothing unsaved here.
Task<void> TextStoragePage::deleteTab(std::string name) {
  auto alive = lifetime();
  ui::ConfirmRequest request{.title = tr("text_storage.delete_confirm_title"),
                             .message = tr("text_storage.delete_confirm_message"),
                             .confirmText = tr("text_storage.actions.delete"),
                             .cancelText = tr("text_storage.cancel"),
                             .destructive = true};
  Task<bool> question = ui::confirm(std::move(request));
  const bool confirmed = co_await question;
  if (!alive || !confirmed) co_return;
  // What was typed into the folder is stored before the folder goes, so a failed delete
  // loses nothing.
  if (grid_ && grid_->folderName() == name) grid_->state().flush();
  Task<void> removed = state_.removeFolder(name);
  co_await removed;
}

// The dialog starts at the current size; the state clamps and stores the new one, and its redraw
// then replaces the grid.
Task<void> TextStoragePage::showSettingsDialog() {
  auto alive = lifetime();
  auto dialog = std::make_unique<GridSizeDialog>(state_.rowCount(), state_.columnCount());
  Task<int> shown = dialog->showAndWait();
  const int response = co_await shown;
  if (!alive || response != Gtk::RESPONSE_OK) co_return;
  Task<void> saved = state_.saveGridSize(dialog->rows(), dialog->columns());
  co_await saved;
}

}  // namespace corvelo
