/*
 * Builds the control panel page's widgets and keeps them in step with a ControlPanel it owns. Each
 * widget signal forwards to a panel method, and onChanged calls refresh, which rereads every state
 * getter and sets texts, icons, visibility and the server picker. A stack cross-fades between the
 * main panel and a picker that is created on demand and deleted when closed. A speed box floats
 * over the stack in the top right corner, and notices go to the snackbar.
 */
#include "lib/screens/control_panel/control_panel_view.h"

#include "lib/screens/acceleration/notice_snackbar.h"
#include "lib/screens/server_selection/server_selection_view.h"
#include "lib/ui/control_names.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

// Length of the stack's cross-fade between panel and picker, in milliseconds.
constexpr int kCrossFadeMs = 300;
// The connect button and the spinner that replaces it share this square size, so the card keeps
// its height while connecting.
constexpr int kButtonSize = 120;
// The cards keep one width whatever their texts say, so a mode switch does not resize them.
constexpr int kPanelWidth = 560;

Gtk::Box* iconLine(const char* iconName, const char* cssClass, Gtk::Label& label) {
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name(iconName, Gtk::ICON_SIZE_BUTTON);
  icon->get_style_context()->add_class(cssClass);
  label.get_style_context()->add_class("control-panel-speed");
  line->pack_start(*icon, Gtk::PACK_SHRINK);
  line->pack_start(label, Gtk::PACK_SHRINK);
  return line;
}

}  // namespace

ControlPanelView::ControlPanelView(TabSelection& tabs, PageServices services)
    : PageView("control-panel-page", "control_panel"), panel_(tabs, std::move(services)) {
  build();
  // Callbacks are set before anything can change state, and initializeApp is spawned only after
  // them.
  panel_.onChanged = [this] { refresh(); };
  panel_.onNotice = showNoticeSnackbar;
  applyTexts();
  show_all();
  // Run again after show_all, because a GTK stack makes a child its visible one only once that
  // child is visible itself.
  refresh();
  spawn(panel_.initializeApp());
}

ControlPanelView::~ControlPanelView() {
  // Cleared first: the panel member outlives this body, and its teardown must not call back into a
  // half-destroyed view.
  panel_.onChanged = nullptr;
  panel_.onNotice = nullptr;
  // The picker is owned through a raw pointer and is not managed by the stack.
  delete picker_;
}

void ControlPanelView::build() {
  stack_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  stack_.set_transition_duration(kCrossFadeMs);
  buildStatusCard();
  buildTilesCard();
  main_.set_valign(Gtk::ALIGN_CENTER);
  main_.set_halign(Gtk::ALIGN_CENTER);
  main_.set_size_request(kPanelWidth, -1);
  main_.pack_start(statusCard_, Gtk::PACK_SHRINK);
  main_.pack_start(tilesCard_, Gtk::PACK_SHRINK);
  stack_.add(main_, "panel");
  overlay_.add(stack_);
  buildSpeedBox();
  overlay_.add_overlay(speedBox_);
  pack_start(overlay_, Gtk::PACK_EXPAND_WIDGET);
}

void ControlPanelView::buildStatusCard() {
  statusCard_.get_style_context()->add_class("control-panel-card");
  connectButton_.set_name("control_panel.connect_button");
  connectButton_.set_size_request(kButtonSize, kButtonSize);
  connectButton_.get_style_context()->add_class("control-panel-connect");
  connectIcon_.set_pixel_size(48);
  connectButton_.add(connectIcon_);
  connectButton_.signal_clicked().connect([this] { spawn(panel_.toggleConnection()); });
  spinner_.set_name("control_panel.connecting");
  spinner_.set_size_request(kButtonSize, kButtonSize);
  spinner_.get_style_context()->add_class("control-panel-connecting");
  buttonStack_.add(connectButton_, "button");
  buttonStack_.add(spinner_, "connecting");
  buttonStack_.set_halign(Gtk::ALIGN_CENTER);
  hint_.set_name("control_panel.hint");
  hint_.get_style_context()->add_class("dim-label");
  stateTitle_.set_name("control_panel.state_title");
  stateTitle_.get_style_context()->add_class("control-panel-state");
  runningInfo_.set_name("control_panel.running_info");
  runningInfo_.set_selectable(true);
  copy_.setName("control_panel.copy_command");
  copy_.signal_clicked().connect([this] { spawn(copyProxyCommand()); });
  runningBox_.set_halign(Gtk::ALIGN_CENTER);
  runningBox_.pack_start(runningInfo_, Gtk::PACK_SHRINK);
  runningBox_.pack_start(copy_, Gtk::PACK_SHRINK);
  // Shown only while running, also when a container shows all of the page.
  runningInfo_.show();
  copy_.show_all();
  runningBox_.set_no_show_all(true);
  statusCard_.pack_start(buttonStack_, Gtk::PACK_SHRINK);
  statusCard_.pack_start(hint_, Gtk::PACK_SHRINK);
  statusCard_.pack_start(stateTitle_, Gtk::PACK_SHRINK);
  statusCard_.pack_start(runningBox_, Gtk::PACK_SHRINK);
}

void ControlPanelView::buildTile(Tile& tile, const char* name) {
  tile.button.set_name(name);
  tile.button.set_relief(Gtk::RELIEF_NONE);
  tile.button.get_style_context()->add_class("control-panel-tile");
  tile.icon.set_pixel_size(24);
  tile.title.set_xalign(0);
  tile.title.get_style_context()->add_class("control-panel-tile-title");
  tile.subtitle.set_xalign(0);
  tile.subtitle.set_line_wrap(true);
  // A subtitle line-wraps inside the fixed 560-pixel panel.
  tile.subtitle.set_max_width_chars(1);  // wraps within the panel's width rather than widening it
  tile.subtitle.get_style_context()->add_class("dim-label");
  tile.texts.pack_start(tile.title, Gtk::PACK_SHRINK);
  tile.texts.pack_start(tile.subtitle, Gtk::PACK_SHRINK);
  tile.box.pack_start(tile.icon, Gtk::PACK_SHRINK);
  tile.box.pack_start(tile.texts, Gtk::PACK_EXPAND_WIDGET);
  tile.button.add(tile.box);
}

void ControlPanelView::buildTilesCard() {
  tilesCard_.set_name("control_panel.tiles");
  tilesCard_.get_style_context()->add_class("control-panel-card");
  buildTile(serverTile_, "control_panel.server_tile");
  buildTile(modeTile_, "control_panel.mode_tile");
  buildTile(rulesTile_, "control_panel.rules_tile");
  serverTile_.icon.set_from_icon_name("network-server-symbolic", Gtk::ICON_SIZE_BUTTON);
  rulesTile_.icon.set_from_icon_name("view-list-symbolic", Gtk::ICON_SIZE_BUTTON);
  serverTile_.button.signal_clicked().connect([this] { panel_.showServerPicker(); });
  modeTile_.button.signal_clicked().connect(
      [this] { spawn(panel_.switchGlobalMode(!panel_.globalMode())); });
  rulesTile_.button.signal_clicked().connect([this] { panel_.openRuleEditor(); });
  tilesCard_.pack_start(serverTile_.button, Gtk::PACK_SHRINK);
  tilesCard_.pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
  tilesCard_.pack_start(modeTile_.button, Gtk::PACK_SHRINK);
  tilesCard_.pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
  tilesCard_.pack_start(rulesTile_.button, Gtk::PACK_SHRINK);
}

void ControlPanelView::buildSpeedBox() {
  speedBox_.set_halign(Gtk::ALIGN_END);
  speedBox_.set_valign(Gtk::ALIGN_START);
  speedBox_.get_style_context()->add_class("control-panel-speed-box");
  upload_.set_name("control_panel.upload_speed");
  download_.set_name("control_panel.download_speed");
  speedBox_.pack_start(*iconLine("go-up-symbolic", "control-panel-upload", upload_), Gtk::PACK_SHRINK);
  speedBox_.pack_start(*iconLine("go-down-symbolic", "control-panel-download", download_),
                       Gtk::PACK_SHRINK);
}

void ControlPanelView::applyTexts() {
  serverTile_.title.set_text(tr("controlpanelpage.Server_selection"));
  modeTile_.title.set_text(tr("controlpanelpage.Proxy_mode"));
  rulesTile_.title.set_text(tr("controlpanelpage.Rules_for_smart_mode"));
  ui::setAccessibleName(serverTile_.button, tr("controlpanelpage.Server_selection"));
  ui::setAccessibleName(modeTile_.button, tr("controlpanelpage.Proxy_mode"));
  ui::setAccessibleName(rulesTile_.button, tr("controlpanelpage.Rules_for_smart_mode"));
  copy_.setTooltipText(tr("controlpanelpage.Copy_proxy_command_for_Terminal"));
  ui::setAccessibleName(upload_, tr("controlpanelpage.Upload_speed"));
  ui::setAccessibleName(download_, tr("controlpanelpage.Download_speed"));
  refresh();
}

void ControlPanelView::refresh() {
  bool connecting = panel_.connecting();
  bool running = panel_.running();
  // While connecting the spinner replaces the button and spins; it stops otherwise.
  buttonStack_.set_visible_child(connecting ? "connecting" : "button");
  if (connecting) {
    spinner_.start();
  } else {
    spinner_.stop();
  }
  auto style = connectButton_.get_style_context();
  if (running) {
    // The "running" class lets the stylesheet colour the button while the proxy runs.
    style->add_class("running");
  } else {
    style->remove_class("running");
  }
  connectIcon_.set_from_icon_name(running ? "media-playback-stop-symbolic" : "system-shutdown-symbolic",
                                  Gtk::ICON_SIZE_DIALOG);
  connectIcon_.set_pixel_size(48);
  hint_.set_text(panel_.hintText());
  stateTitle_.set_text(panel_.stateTitleText());
  // The button's accessible name follows its hint, so it says connect or disconnect.
  ui::setAccessibleName(connectButton_, panel_.hintText());
  // The address and copy button show only when running and not mid-restart: a restart clears
  // running_ and sets connecting_.
  bool showInfo = running && !connecting;
  runningInfo_.set_text(panel_.runningInfo());
  runningBox_.set_visible(showInfo);
  serverTile_.subtitle.set_text(panel_.serverSubtitle());
  modeTile_.icon.set_from_icon_name(panel_.globalMode() ? "network-workgroup-symbolic"
                                                        : "emblem-system-symbolic",
                                    Gtk::ICON_SIZE_BUTTON);
  modeTile_.subtitle.set_text(panel_.modeDescription());
  rulesTile_.subtitle.set_text(panel_.rulesDescription());
  upload_.set_text(panel_.uploadText());
  download_.set_text(panel_.downloadText());
  // The picker opens and closes only on a change of the panel's flag, so repeated refreshes
  // neither rebuild nor delete it.
  if (panel_.pickerShown() && !picker_) showPicker();
  if (!panel_.pickerShown() && picker_) hidePicker();
}

void ControlPanelView::showPicker() {
  // The picker starts marked on the current server, or "1" when there is none, and hands its
  // answer, or none for back, to serverPicked.
  picker_ = new ServerSelectionView(panel_.pickerSelectedId(),
                                    [this](std::optional<ControlPanel::ServerRecordMap> record) {
                                      spawn(panel_.serverPicked(std::move(record)));
                                    });
  stack_.add(*picker_, "picker");
  picker_->show_all();
  stack_.set_visible_child("picker");
}

void ControlPanelView::hidePicker() {
  stack_.set_visible_child("panel");
  // The picker may be answering from inside its own handler: let it go once that returns.
  ServerSelectionView* picker = picker_;
  // Cleared before the deferred delete, so a refresh in between sees no picker and would build a
  // new one.
  picker_ = nullptr;
  picker->hideAnswers();
  Glib::signal_idle().connect_once([picker] { delete picker; });
}

Task<void> ControlPanelView::copyProxyCommand() {
  // Held across the await; if the page has gone, nothing is copied and no notice is shown.
  LifetimeToken alive = lifetime();
  std::string command = co_await panel_.proxyCommand();
  if (!alive) co_return;
  Gtk::Clipboard::get()->set_text(command);
  panel_.proxyCommandCopied();
}

}  // namespace corvelo
