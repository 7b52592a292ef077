/*
 * Shows the shredder page: a header, buttons to pick files or one folder, the current selection,
 * the security levels and a start button, all in a scrolled main view, plus a progress view for
 * while shredding runs. The page itself keeps only widgets and the set of chosen paths that are
 * folders. The selection, level and progress live in state_, which calls redraw through its hook
 * and shows its notices as snackbars. redraw picks between the two views by state_.isShredding(),
 * and the lists are rebuilt from state_ by fillSelection and fillLevels. The start button opens a
 * destructive confirmation before shredding begins.
 */
#include "lib/screens/file_crusher/file_crusher_page.h"

#include "lib/ui/confirm_dialog.h"
#include "lib/ui/container_children.h"
#include "lib/ui/control_names.h"
#include "lib/ui/file_choosers.h"
#include "lib/ui/list_row.h"
#include "lib/ui/snackbar.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

// Returns the text after the last slash: /home/a/notes.txt gives notes.txt, a path with no slash
// comes back whole, and a path ending in a slash gives an empty name.
std::string lastComponent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Returns the button so that calls can be chained; always_show_image keeps the icon next to the
// label even where GTK settings would show the label alone.
Gtk::Button& withIcon(Gtk::Button& button, const char* icon) {
  button.set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  button.set_always_show_image(true);
  return button;
}

}  // namespace

FileCrusherPage::FileCrusherPage()
    : PageView("file-crusher-page", "file_crusher"),
      state_({.redraw = [this] { redraw(); },
              .notice =
                  [](FileCrusherPageState::NoticeKind kind, const std::string& title,
                     const std::string& message) {
                    // A Success notice becomes a success snackbar; every other kind is shown as an
                    // error.
                    ui::showSnackbar({kind == FileCrusherPageState::NoticeKind::Success
                                          ? ui::SnackbarKind::success
                                          : ui::SnackbarKind::error,
                                      title, message});
                  }}) {
  title_.get_style_context()->add_class("file-crusher-title");
  description_.get_style_context()->add_class("dim-label");
  // Both header labels align left and wrap, so long translations stay within the page width.
  for (Gtk::Label* label : {&title_, &description_}) {
    label->set_xalign(0);
    label->set_line_wrap(true);
  }
  main_.pack_start(title_, Gtk::PACK_SHRINK);
  main_.pack_start(description_, Gtk::PACK_SHRINK);

  withIcon(selectFiles_, "text-x-generic-symbolic");
  withIcon(selectFolder_, "folder-symbolic");
  selectFiles_.signal_clicked().connect([this] { spawn(selectFiles()); });
  selectFolder_.signal_clicked().connect([this] { spawn(selectFolder()); });
  choosers_.set_homogeneous(true);
  choosers_.pack_start(selectFiles_);
  choosers_.pack_start(selectFolder_);
  main_.pack_start(choosers_, Gtk::PACK_SHRINK);

  nothingSelected_.get_style_context()->add_class("dim-label");
  // Rows are for display only; removing a path goes through each row's own button.
  selection_.set_selection_mode(Gtk::SELECTION_NONE);
  selection_.set_name("file_crusher.selection");
  main_.pack_start(nothingSelected_, Gtk::PACK_SHRINK);
  main_.pack_start(selection_, Gtk::PACK_SHRINK);
  main_.pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);

  levelTitle_.get_style_context()->add_class("file-crusher-section");
  levelTitle_.set_xalign(0);
  main_.pack_start(levelTitle_, Gtk::PACK_SHRINK);
  levels_.set_name("file_crusher.levels");
  levels_.set_selection_mode(Gtk::SELECTION_NONE);
  // Row positions follow state_.levels(), because fillLevels adds one row per level in that order,
  // so the row index picks the level's key.
  levels_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
    state_.chooseLevel(state_.levels()[static_cast<size_t>(row->get_index())].key);
  });
  main_.pack_start(levels_, Gtk::PACK_SHRINK);

  withIcon(start_, "user-trash-symbolic");
  // Styled as destructive, to match the destructive confirmation this button opens.
  start_.get_style_context()->add_class("destructive-action");
  start_.set_halign(Gtk::ALIGN_CENTER);
  start_.signal_clicked().connect([this] { spawn(confirmAndStart()); });
  main_.pack_start(start_, Gtk::PACK_SHRINK);

  main_.set_border_width(16);
  mainScroll_.add(main_);
  mainScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  stack_.add(mainScroll_, "main");

  progressView_.set_valign(Gtk::ALIGN_CENTER);
  progressView_.set_halign(Gtk::ALIGN_CENTER);
  progressView_.set_size_request(360, -1);
  spinner_.setRunning(true);
  status_.set_line_wrap(true);
  status_.set_name("file_crusher.status");
  bar_.set_name("file_crusher.progress");
  percent_.set_name("file_crusher.percent");
  timeLeft_.set_name("file_crusher.time_left");
  timeLeft_.get_style_context()->add_class("dim-label");
  warning_.get_style_context()->add_class("file-crusher-warning");
  warning_.set_line_wrap(true);
  stop_.set_halign(Gtk::ALIGN_CENTER);
  // Stop only asks the state; redraw then shows the stopping status and disables this button.
  stop_.signal_clicked().connect([this] { state_.stopShredding(); });
  for (Gtk::Widget* widget : std::initializer_list<Gtk::Widget*>{
           &spinner_, &status_, &bar_, &percent_, &timeLeft_, &warning_, &stop_})
    progressView_.pack_start(*widget, Gtk::PACK_SHRINK);
  stack_.add(progressView_, "progress");
  pack_start(stack_, Gtk::PACK_EXPAND_WIDGET);

  // Texts come first, then the widgets are shown and drawn once, and only then does state_.setUp()
  // run, so any redraw the state triggers finds every widget built and labelled.
  applyTexts();
  show_all();
  redraw();
  state_.setUp();
}

void FileCrusherPage::applyTexts() {
  title_.set_text(tr("file_crusher.header.title"));
  description_.set_text(tr("file_crusher.header.description"));
  selectFiles_.set_label(tr("file_crusher.select_files"));
  // The readable name is taken from the label just set, so the two stay the same.
  ui::nameControl(selectFiles_, "file_crusher.select_files", selectFiles_.get_label().raw());
  selectFolder_.set_label(tr("file_crusher.select_folder"));
  ui::nameControl(selectFolder_, "file_crusher.select_folder", selectFolder_.get_label().raw());
  nothingSelected_.set_text(tr("file_crusher.no_files_selected"));
  levelTitle_.set_text(tr("file_crusher.security_level.title"));
  start_.set_label(tr("file_crusher.start_shredding"));
  ui::nameControl(start_, "file_crusher.start", start_.get_label().raw());
  warning_.set_text(tr("file_crusher.progress.warning"));
  stop_.set_label(tr("file_crusher.progress.stop"));
  ui::nameControl(stop_, "file_crusher.stop", stop_.get_label().raw());
  lists_.request();
}

void FileCrusherPage::redraw() {
  bool running = state_.isShredding();
  // While shredding runs, the progress view replaces the whole main view.
  stack_.set_visible_child(running ? static_cast<Gtk::Widget&>(progressView_) : mainScroll_);
  if (running) {
    const bool stopping = state_.isStopping();
    status_.set_text(stopping ? tr("file_crusher.status.stopping") : state_.statusText());
    bar_.set_fraction(state_.progress());
    percent_.set_text(FileCrusherPageState::percentText(state_.progress()));
    // While stopping, the status shows the stopping text, the time left is blanked, and stop is
    // disabled so it cannot be pressed again.
    timeLeft_.set_text(stopping ? "" : state_.timeLeftText());
    stop_.set_sensitive(!stopping);
    // Returning here leaves the lists and the start button untouched until shredding ends.
    return;
  }
  lists_.request();
  // Start is offered only when something is selected.
  start_.set_visible(!state_.selectedPaths().empty());
}

void FileCrusherPage::fillLists() {
  fillSelection();
  fillLevels();
}

void FileCrusherPage::fillSelection() {
  // The list is rebuilt from scratch each time, so row indices match positions in selectedPaths()
  // as they were at fill time.
  ui::deleteChildren(selection_);
  const auto& paths = state_.selectedPaths();
  nothingSelected_.set_visible(paths.empty());
  selection_.set_visible(!paths.empty());
  for (size_t i = 0; i < paths.size(); ++i) {
    auto* row = new ui::ListRow("file_crusher.selection." + std::to_string(i),
                                lastComponent(paths[i]), paths[i]);
    // Only a path picked through selectFolder is in chosenFolders_; every other path shows the
    // file icon.
    bool folder = chosenFolders_.contains(paths[i]);
    row->setLeading(*Gtk::make_managed<Gtk::Image>(folder ? "folder-symbolic" : "text-x-generic-symbolic",
                                                   Gtk::ICON_SIZE_BUTTON));
    auto* remove = Gtk::make_managed<Gtk::Button>();
    remove->set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
    remove->set_relief(Gtk::RELIEF_NONE);
    ui::nameControl(*remove, "file_crusher.selection." + std::to_string(i) + ".remove",
                    fillPlaceholders(tr("file_crusher.remove_from_selection"),
                                     {{"filename", lastComponent(paths[i])}}));
    // Captures the path's position at the time the list was filled.
    remove->signal_clicked().connect([this, i] { state_.removeFromSelection(i); });
    row->setTrailing(*remove);
    selection_.add(*row);
  }
  selection_.show_all();
}

void FileCrusherPage::fillLevels() {
  ui::deleteChildren(levels_);
  for (const auto& level : state_.levels()) {
    auto* row = new ui::ListRow("file_crusher.level." + level.key, level.name, level.description);
    auto* mark = Gtk::make_managed<Gtk::Image>(
        level.key == state_.securityLevel() ? "object-select-symbolic" : "", Gtk::ICON_SIZE_BUTTON);
    row->setTrailing(*mark);
    levels_.add(*row);
  }
  levels_.show_all();
}

Task<void> FileCrusherPage::selectFiles() {
  LifetimeToken alive = lifetime();
  try {
    auto chosen = co_await ui::chooseFiles(tr("file_crusher.select_files"), true);
    // A cancelled dialog, or a page closed while the dialog was open, changes nothing.
    if (!alive || !chosen) co_return;
    // Files replace the whole selection, so no earlier folder keeps its folder icon.
    chosenFolders_.clear();
    state_.replaceSelection(*chosen);
  } catch (const std::exception&) {
    // false marks a failure while picking files; the folder picker below passes true.
    if (alive) state_.reportSelectionFailure(false);
  }
}

Task<void> FileCrusherPage::selectFolder() {
  LifetimeToken alive = lifetime();
  try {
    auto chosen = co_await ui::chooseFolder(tr("file_crusher.select_folder"));
    if (!alive || !chosen) co_return;
    // The folder becomes the only selected path and the only one shown with a folder icon.
    chosenFolders_ = {*chosen};
    state_.replaceSelection({*chosen});
  } catch (const std::exception&) {
    if (alive) state_.reportSelectionFailure(true);
  }
}

Task<void> FileCrusherPage::confirmAndStart() {
  LifetimeToken alive = lifetime();
  ui::ConfirmRequest request{.title = tr("file_crusher.confirmation.title"),
                             .message = tr("file_crusher.confirmation.message"),
                             .confirmText = tr("file_crusher.confirmation.confirm"),
                             .cancelText = tr("file_crusher.confirmation.cancel"),
                             .destructive = true};
  // Declining the dialog, or the page going away while it is open, leaves everything as it was.
  bool confirmed = co_await ui::confirm(request);
  if (!alive || !confirmed) co_return;
  // Awaited, so this coroutine ends only when the task returned by startShredding has finished.
  co_await state_.startShredding();
}

}  // namespace corvelo
