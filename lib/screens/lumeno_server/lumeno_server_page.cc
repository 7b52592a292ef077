/*
 * Builds the media server tab: a stack holding a loading spinner and a page with a status card and
 * a shared-folders card, all reading from one DlnaServerPageState. Buttons and row selection call
 * into the state, and the state's redraw hook repaints the widgets from its getters, so the
 * widgets hold no data of their own. redraw ends by requesting the folder rows through
 * folderRows_, and fillFolders rebuilds them from the state's list. The outer page puts that panel
 * into a notebook as its only tab and takes it out of the notebook when it is destroyed.
 */
#include "lib/screens/lumeno_server/lumeno_server_page.h"

#include "lib/screens/lumeno_server/dlna_advanced_settings_dialog.h"
#include "lib/services/event_logging_service.h"
#include "lib/services/readable_error.h"
#include "lib/ui/container_children.h"
#include "lib/ui/control_names.h"
#include "lib/ui/file_choosers.h"
#include "lib/ui/notebook_pages.h"
#include "lib/ui/snackbar.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

void leftAligned(std::initializer_list<Gtk::Label*> labels) {
  for (Gtk::Label* label : labels) {
    label->set_xalign(0);
    label->set_line_wrap(true);
  }
}

}  // namespace

DlnaServerPage::DlnaServerPage()
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      state_({.redraw = [this] { redraw(); },
              .notice = [](const std::string& title, const std::string& message, int seconds) {
                // A notice of 0 seconds shows for 4; the state passes 3 after a save while the
                // server runs and 0 otherwise.
                ui::showSnackbar({.kind = ui::SnackbarKind::info, .title = title, .message = message,
                                  .duration = std::chrono::seconds(seconds ? seconds : 4)});
              }}) {
  set_name("lumeno_server.dlna");
  leftAligned({&header_, &description_, &statusHeading_, &addressLabel_, &folderLabel_, &hint_,
               &warning_, &guideTitle_, &guide1_, &guide2_, &guide3_, &foldersTitle_});
  header_.get_style_context()->add_class("dlna-header");
  description_.get_style_context()->add_class("dim-label");
  page_.pack_start(header_, Gtk::PACK_SHRINK);
  page_.pack_start(description_, Gtk::PACK_SHRINK);

  statusHeading_.get_style_context()->add_class("dlna-heading");
  left_.pack_start(statusHeading_, Gtk::PACK_SHRINK);
  badge_.pack_start(badgeIcon_, Gtk::PACK_SHRINK);
  badge_.pack_start(badgeText_, Gtk::PACK_SHRINK);
  badgeText_.set_name("lumeno_server.status");
  left_.pack_start(badge_, Gtk::PACK_SHRINK);
  address_.set_selectable(true);
  address_.set_name("lumeno_server.address");
  address_.set_xalign(0);
  sharedFolder_.set_name("lumeno_server.shared_path");
  sharedFolder_.set_xalign(0);
  sharedFolder_.set_line_wrap(true);
  sharedFolder_.set_lines(2);
  sharedFolder_.set_ellipsize(Pango::ELLIPSIZE_END);
  for (Gtk::Widget* widget : std::initializer_list<Gtk::Widget*>{&addressLabel_, &address_, &folderLabel_, &sharedFolder_})
    runningPanel_.pack_start(*widget, Gtk::PACK_SHRINK);
  left_.pack_start(runningPanel_, Gtk::PACK_SHRINK);
  hint_.get_style_context()->add_class("dlna-hint");
  warning_.get_style_context()->add_class("dlna-warning");
  stoppedPanel_.pack_start(hint_, Gtk::PACK_SHRINK);
  stoppedPanel_.pack_start(warning_, Gtk::PACK_SHRINK);
  left_.pack_start(stoppedPanel_, Gtk::PACK_SHRINK);
  startStop_.set_always_show_image(true);
  // The click only spawns the toggle, and the repaint follows later through the redraw hook once
  // the status has been reloaded.
  startStop_.signal_clicked().connect([this] { spawn(state_.startOrStopDLNAServer()); });
  advanced_.set_image_from_icon_name("emblem-system-symbolic", Gtk::ICON_SIZE_BUTTON);
  advanced_.set_always_show_image(true);
  advanced_.signal_clicked().connect([this] { spawn(showAdvancedSettings()); });
  actions_.pack_start(startStop_, Gtk::PACK_SHRINK);
  actions_.pack_start(advanced_, Gtk::PACK_SHRINK);
  left_.pack_end(actions_, Gtk::PACK_SHRINK);
  guideTitle_.get_style_context()->add_class("dlna-heading");
  for (Gtk::Label* label : {&guideTitle_, &guide1_, &guide2_, &guide3_}) right_.pack_start(*label, Gtk::PACK_SHRINK);
  // Two fifths and three fifths of the card.
  auto* columns = Gtk::make_managed<Gtk::Grid>();
  // Five equal-width columns: the left side spans two and the right side three, which gives the
  // two-fifths and three-fifths split.
  columns->set_column_homogeneous(true);
  columns->set_column_spacing(16);
  columns->attach(left_, 0, 0, 2, 1);
  columns->attach(right_, 2, 0, 3, 1);
  statusCard_.pack_start(*columns, Gtk::PACK_EXPAND_WIDGET);
  statusCard_.get_style_context()->add_class("dlna-card");
  page_.pack_start(statusCard_, Gtk::PACK_SHRINK);

  foldersTitle_.get_style_context()->add_class("dlna-heading");
  foldersHeading_.pack_start(foldersTitle_, Gtk::PACK_EXPAND_WIDGET);
  add_.setName("lumeno_server.add_folder");
  remove_.setName("lumeno_server.remove_folder");
  add_.signal_clicked().connect([this] { spawn(addFolder()); });
  // Removal is synchronous: the state stores the list and redraws at once.
  remove_.signal_clicked().connect([this] { state_.removeSelectedFolder(); });
  foldersHeading_.pack_end(remove_, Gtk::PACK_SHRINK);
  foldersHeading_.pack_end(add_, Gtk::PACK_SHRINK);
  foldersCard_.pack_start(foldersHeading_, Gtk::PACK_SHRINK);
  folders_.set_name("lumeno_server.folders");
  folders_.set_selection_mode(Gtk::SELECTION_SINGLE);
  folders_.signal_row_selected().connect([this](Gtk::ListBoxRow* row) {
    // showing_ is set while fillFolders rebuilds and selects rows, so its own select_row calls are
    // not taken as the user's choice; a null row means a deselection and is ignored.
    if (showing_ || !row) return;
    // The row index equals the folder's position because fillFolders adds rows in list order.
    const auto index = static_cast<size_t>(row->get_index());
    if (index < state_.sharedFolders().size()) state_.chooseFolder(state_.sharedFolders()[index]);
  });
  foldersScroll_.add(folders_);
  foldersScroll_.set_vexpand(true);
  foldersCard_.pack_start(foldersScroll_, Gtk::PACK_EXPAND_WIDGET);
  foldersCard_.get_style_context()->add_class("dlna-card");
  page_.pack_start(foldersCard_, Gtk::PACK_EXPAND_WIDGET);
  page_.set_border_width(16);

  loading_.set_halign(Gtk::ALIGN_CENTER);
  loading_.set_valign(Gtk::ALIGN_CENTER);
  loading_.setRunning(true);
  // The spinner is shown first, and redraw switches to the page once the state's folder load
  // clears its loading flag.
  stack_.add(loading_, "loading");
  stack_.add(page_, "page");
  pack_start(stack_, Gtk::PACK_EXPAND_WIDGET);
  // Texts, show_all and a first redraw all come before setUp; redraw must follow show_all, because
  // show_all would otherwise make both the running and the stopped panel visible.
  applyTexts();
  show_all();
  redraw();
  state_.setUp();
}

DlnaServerPage::~DlnaServerPage() {
  // Ending the lifetime makes the pending coroutines of this page see a dead token and return
  // before touching widgets.
  lifetime_.end();
}

void DlnaServerPage::applyTexts() {
  header_.set_text(tr("lumeno_server.dlna.header"));
  description_.set_text(tr("lumeno_server.dlna.description"));
  statusHeading_.set_text(tr("lumeno_server.common.server_status"));
  addressLabel_.set_text(tr("lumeno_server.common.server_address"));
  folderLabel_.set_text(tr("lumeno_server.common.shared_folders"));
  hint_.set_text(tr("lumeno_server.common.tap_start_button_to_start_server"));
  warning_.set_text(tr("lumeno_server.common.warning"));
  advanced_.set_label(tr("lumeno_server.common.advanced_settings"));
  ui::nameControl(advanced_, "lumeno_server.advanced_settings", advanced_.get_label().raw());
  guideTitle_.set_text(tr("lumeno_server.dlna.usage_guide_title"));
  guide1_.set_text(tr("lumeno_server.dlna.usage_guide_1"));
  guide2_.set_text(tr("lumeno_server.dlna.usage_guide_2"));
  guide3_.set_text(tr("lumeno_server.dlna.usage_guide_3"));
  foldersTitle_.set_text(tr("lumeno_server.common.shared_folders"));
  add_.setTooltipText(tr("lumeno_server.common.add_folder"));
  remove_.setTooltipText(tr("lumeno_server.common.remove_folder"));
  redraw();
}

void DlnaServerPage::redraw() {
  // The cast gives both branches of the conditional the same type.
  stack_.set_visible_child(state_.loading() ? static_cast<Gtk::Widget&>(loading_) : page_);
  bool running = state_.running();
  badgeIcon_.set_from_icon_name(running ? "emblem-ok-symbolic" : "network-offline-symbolic",
                                Gtk::ICON_SIZE_BUTTON);
  badgeText_.set_text(tr(running ? "lumeno_server.common.running" : "lumeno_server.common.stopped"));
  // Removing the opposite class first leaves only one of the two on the badge across repeated
  // redraws.
  badge_.get_style_context()->remove_class(running ? "dlna-stopped" : "dlna-running");
  badge_.get_style_context()->add_class(running ? "dlna-running" : "dlna-stopped");
  runningPanel_.set_visible(running);
  stoppedPanel_.set_visible(!running);
  // The address pairs the reported host with the port of the last successful start, so host h and
  // port 8200 give "h:8200".
  address_.set_text(state_.shareHost() + ":" + state_.runningPort());
  sharedFolder_.set_text(state_.sharePath().empty() ? "-" : state_.sharePath());
  startStop_.set_label(tr(running ? "lumeno_server.common.stop_server" : "lumeno_server.common.start_server"));
  startStop_.set_image_from_icon_name(running ? "media-playback-stop-symbolic" : "media-playback-start-symbolic",
                                      Gtk::ICON_SIZE_BUTTON);
  ui::nameControl(startStop_, "lumeno_server.start_stop", startStop_.get_label().raw());
  startStop_.get_style_context()->remove_class(running ? "suggested-action" : "destructive-action");
  startStop_.get_style_context()->add_class(running ? "destructive-action" : "suggested-action");
  startStop_.set_sensitive(state_.canStartOrStop());
  remove_.set_sensitive(state_.selectedFolder().has_value());
  folderRows_.request();
}

void DlnaServerPage::fillFolders() {
  showing_ = true;
  // All rows are removed and rebuilt from the state's list on each call, keeping row order equal
  // to folder order.
  ui::deleteChildren(folders_);
  const auto& folders = state_.sharedFolders();
  for (size_t i = 0; i < folders.size(); ++i) {
    auto* row = new Gtk::ListBoxRow();
    auto* label = Gtk::make_managed<Gtk::Label>(folders[i]);
    label->set_xalign(0);
    label->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
    row->add(*label);
    row->set_name("lumeno_server.folders." + std::to_string(i));
    ui::setAccessibleName(*row, folders[i]);
    folders_.add(*row);
    // The state's selection is selected again in the new rows; comparing an empty optional with a
    // string is false, so no row is selected when there is no selection.
    if (state_.selectedFolder() == folders[i]) folders_.select_row(*row);
  }
  folders_.show_all();
  showing_ = false;
}

Task<void> DlnaServerPage::addFolder() {
  LifetimeToken alive = lifetime_.token();
  try {
    auto chosen = co_await ui::chooseFolder(tr("lumeno_server.common.add_folder"));
    // A cancelled chooser gives an empty result and adds nothing.
    if (!alive || !chosen) co_return;
    state_.addFolder(*chosen);
  } catch (const std::exception& e) {
    // A failing folder chooser lands here, and the error snackbar shows only while the page still
    // lives.
    if (alive) ui::showSnackbar({ui::SnackbarKind::error, tr("lumeno_server.common.error"), readableError(e)});
  }
}

Task<void> DlnaServerPage::showAdvancedSettings() {
  LifetimeToken alive = lifetime_.token();
  // The dialog is owned by this coroutine, so it outlives the await and its texts can be read
  // after it closes with OK.
  auto dialog = std::make_unique<DlnaAdvancedSettingsDialog>(state_.deviceName(), state_.serverPort());
  int response = co_await dialog->showAndWait();
  // Any response but OK, such as Cancel or closing the window, discards the edits.
  if (!alive || response != Gtk::RESPONSE_OK) co_return;
  co_await state_.saveAdvancedSettings(dialog->deviceName(), dialog->port());
}

LumenoServerPage::LumenoServerPage() : PageView("lumeno-server-page", "lumeno_server") {
  tabs_.append_page(dlna_, tabLabel_);
  tabs_.set_name("lumeno_server.tabs");
  pack_start(tabs_, Gtk::PACK_EXPAND_WIDGET);
  applyTexts();
  show_all();
  // Logged once for each construction of the page.
  EventLoggingService::instance().logEvent("inLumoSrv");
}

LumenoServerPage::~LumenoServerPage() {
  // The panel goes before the tab strip (members end in reverse): out of it first, quietly.
  ui::removeNotebookPage(tabs_, dlna_);
}

void LumenoServerPage::applyTexts() {
  // Retranslating reaches into the panel, whose applyTexts also redraws the texts that depend on
  // its state.
  tabLabel_.set_text(tr("lumeno_server.dlna.title"));
  dlna_.applyTexts();
}

}  // namespace corvelo
