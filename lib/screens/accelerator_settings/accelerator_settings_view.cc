/*
 * Builds the accelerator settings page from GTK widgets and keeps them in step with the
 * AcceleratorSettings object it owns. Text entries copy into settings_.values on every change
 * through readFields. The switches and the address dropdown write their values directly, and the
 * save button reads the fields once more before spawning saveSettings. When loading finishes,
 * onChanged calls showValues, which fills the widgets while the showing_ guard is set.
 * updateVisibility shows the sharing options only while sharing is on, and the credential rows
 * only while authentication is also on.
 */
#include "lib/screens/accelerator_settings/accelerator_settings_view.h"

#include "lib/screens/acceleration/notice_snackbar.h"
#include "lib/ui/control_names.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

constexpr const char* kTexts = "network_acceleration.accelerator_settings.";

// Looks each key up under the page's prefix: "title" becomes
// "network_acceleration.accelerator_settings.title".
std::string text(const char* key) {
  return tr(std::string(kTexts) + key);
}

// Fills the "port" placeholder of the default_port text with the given number, for an entry's
// hint.
std::string portHint(const char* port) {
  return fillPlaceholders(text("default_port"), {{"port", port}});
}

}  // namespace

// The widgets are built and the callbacks set before loading is spawned, so the onChanged that
// loadSettings fires always finds the widgets in place. updateVisibility runs after show_all,
// because the option boxes are excluded from show_all.
AcceleratorSettingsView::AcceleratorSettingsView(PageServices services)
    : PageView("accelerator-settings-page", "accelerator_settings"), settings_(std::move(services)) {
  build();
  settings_.onChanged = [this] { showValues(); };
  // Notices go straight to the window's snackbar; the function keeps no reference to this view.
  settings_.onNotice = showNoticeSnackbar;
  applyTexts();
  show_all();
  updateVisibility();
  spawn(settings_.loadSettings());
}

// onChanged captures this; clearing it leaves settings_ no path back into the view while the
// members are torn down.
AcceleratorSettingsView::~AcceleratorSettingsView() {
  settings_.onChanged = nullptr;
  settings_.onNotice = nullptr;
}

Gtk::Label& AcceleratorSettingsView::sectionHeader(Gtk::Label& label) {
  label.set_xalign(0);
  label.get_style_context()->add_class("accelerator-section");
  return label;
}

// Saves the keys for applyTexts and records the row in rows_. The texts column expands, so the
// control sits at the right edge.
Gtk::Box& AcceleratorSettingsView::row(SettingRow& r, const char* titleKey,
                                       const char* descriptionKey, Gtk::Widget& control) {
  r.titleKey = titleKey;
  r.descriptionKey = descriptionKey;
  r.title.set_xalign(0);
  r.title.get_style_context()->add_class("accelerator-row-title");
  r.description.set_xalign(0);
  // Long texts wrap instead of pushing the controls out of the page.
  r.title.set_line_wrap(true);
  r.title.set_max_width_chars(40);
  r.description.set_line_wrap(true);
  r.description.set_max_width_chars(50);
  r.texts.set_hexpand(true);
  r.description.get_style_context()->add_class("dim-label");
  r.texts.pack_start(r.title, Gtk::PACK_SHRINK);
  r.texts.pack_start(r.description, Gtk::PACK_SHRINK);
  control.set_valign(Gtk::ALIGN_CENTER);
  r.box.pack_start(r.texts, Gtk::PACK_EXPAND_WIDGET);
  r.box.pack_start(control, Gtk::PACK_SHRINK);
  r.box.get_style_context()->add_class("accelerator-row");
  rows_.push_back(&r);
  return r.box;
}

void AcceleratorSettingsView::build() {
  // Every text entry copies all fields into the values on each change, through readFields.
  for (auto [entry, name] : {std::pair{&httpPort_, "accelerator_settings.http_port"},
                             {&socksPort_, "accelerator_settings.socks_port"},
                             {&sharePort_, "accelerator_settings.share_port"},
                             {&shareUser_, "accelerator_settings.username"},
                             {&sharePassword_, "accelerator_settings.password"}}) {
    entry->set_name(name);
    entry->set_width_chars(14);
    entry->signal_changed().connect([this] { readFields(); });
  }
  // The digits purpose is only a hint to input methods; portOf still has to handle any text typed.
  for (Gtk::Entry* port : {&httpPort_, &socksPort_, &sharePort_})
    port->set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
  sharePassword_.set_visibility(false);
  sharePassword_.set_invisible_char(U'•');
  sharePassword_.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
  sharingSwitch_.set_name("accelerator_settings.enable_sharing");
  authSwitch_.set_name("accelerator_settings.require_auth");
  pacSwitch_.set_name("accelerator_settings.use_pac");
  shareAddress_.set_name("accelerator_settings.share_ip");
  // Toggles write straight into the values and re-run updateVisibility, so the option rows follow
  // the switch at once.
  sharingSwitch_.signalToggled().connect([this](bool on) {
    settings_.values.sharingEnabled = on;
    updateVisibility();
  });
  authSwitch_.signalToggled().connect([this](bool on) {
    settings_.values.authRequired = on;
    updateVisibility();
  });
  pacSwitch_.signalToggled().connect([this](bool on) { settings_.values.usePac = on; });
  shareAddress_.signalSelected().connect(
      [this](const std::string& id) { settings_.selectShareAddress(id); });
  save_.set_name("accelerator_settings.save_settings");
  save_.get_style_context()->add_class("suggested-action");
  save_.set_halign(Gtk::ALIGN_END);
  // The fields are read again, so the save uses exactly what the entries show at the click.
  save_.signal_clicked().connect([this] {
    readFields();
    spawn(settings_.saveSettings());
  });

  title_.set_xalign(0);
  title_.get_style_context()->add_class("accelerator-title");
  subtitle_.set_xalign(0);
  subtitle_.get_style_context()->add_class("dim-label");
  column_.pack_start(title_, Gtk::PACK_SHRINK);
  column_.pack_start(subtitle_, Gtk::PACK_SHRINK);
  column_.pack_start(sectionHeader(localProxy_), Gtk::PACK_SHRINK);
  column_.pack_start(row(httpRow_, "http_port", "http_port_desc", httpPort_), Gtk::PACK_SHRINK);
  column_.pack_start(row(socksRow_, "socks_port", "socks_port_desc", socksPort_), Gtk::PACK_SHRINK);
  column_.pack_start(sectionHeader(sharing_), Gtk::PACK_SHRINK);
  column_.pack_start(row(sharingRow_, "enable_sharing", "enable_sharing_desc", sharingSwitch_),
                     Gtk::PACK_SHRINK);
  shareOptions_.pack_start(row(shareIpRow_, "share_ip", "share_ip_desc", shareAddress_),
                           Gtk::PACK_SHRINK);
  shareOptions_.pack_start(row(sharePortRow_, "share_port", "share_port_desc", sharePort_),
                           Gtk::PACK_SHRINK);
  shareOptions_.pack_start(row(authRow_, "require_auth", "require_auth_desc", authSwitch_),
                           Gtk::PACK_SHRINK);
  authOptions_.pack_start(row(userRow_, "username", "username_desc", shareUser_), Gtk::PACK_SHRINK);
  authOptions_.pack_start(row(passwordRow_, "password", "password_desc", sharePassword_),
                          Gtk::PACK_SHRINK);
  shareOptions_.pack_start(authOptions_, Gtk::PACK_SHRINK);
  // no_show_all keeps the constructor's show_all from revealing these boxes; only updateVisibility
  // decides whether they show.
  shareOptions_.set_no_show_all(true);
  authOptions_.set_no_show_all(true);
  column_.pack_start(shareOptions_, Gtk::PACK_SHRINK);
  column_.pack_start(sectionHeader(pac_), Gtk::PACK_SHRINK);
  column_.pack_start(row(pacRow_, "use_pac", "use_pac_desc", pacSwitch_), Gtk::PACK_SHRINK);
  column_.pack_start(save_, Gtk::PACK_SHRINK);
  column_.set_margin_start(24);
  column_.set_margin_end(24);
  column_.set_margin_top(16);
  column_.set_margin_bottom(16);
  scroller_.add(column_);
  // With horizontal scrolling off, long rows wrap, as set up in row, instead of widening the page.
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
}

// Sets every visible text from the current translations. The rows take theirs from the keys stored
// by row.
void AcceleratorSettingsView::applyTexts() {
  title_.set_text(text("title"));
  subtitle_.set_text(text("subtitle"));
  localProxy_.set_text(text("local_proxy"));
  sharing_.set_text(text("sharing"));
  pac_.set_text(text("pac"));
  for (SettingRow* r : rows_) {
    r->title.set_text(text(r->titleKey));
    r->description.set_text(text(r->descriptionKey));
  }
  // These literals repeat AcceleratorSettings' default ports, so changing a default means changing
  // its hint too.
  httpPort_.set_placeholder_text(portHint("2022"));
  socksPort_.set_placeholder_text(portHint("1088"));
  sharePort_.set_placeholder_text(portHint("8088"));
  ui::setAccessibleName(httpPort_, text("http_port"));
  ui::setAccessibleName(socksPort_, text("socks_port"));
  ui::setAccessibleName(sharePort_, text("share_port"));
  ui::setAccessibleName(shareUser_, text("username"));
  ui::setAccessibleName(sharePassword_, text("password"));
  ui::setAccessibleName(sharingSwitch_, text("enable_sharing"));
  ui::setAccessibleName(authSwitch_, text("require_auth"));
  ui::setAccessibleName(pacSwitch_, text("use_pac"));
  ui::setAccessibleName(shareAddress_, text("share_ip"));
  save_.set_label(text("save_settings"));
  ui::setAccessibleName(save_, text("save_settings"));
}

// The values are copied before the widgets are filled, because set_text fires change signals. With
// showing_ set, readFields ignores those signals. Without the guard, setting httpPort_ would copy
// the still-empty socks field over the loaded socks port.
void AcceleratorSettingsView::showValues() {
  const auto v = settings_.values;
  showing_ = true;
  httpPort_.set_text(v.httpPort);
  socksPort_.set_text(v.socksPort);
  sharePort_.set_text(v.sharePort);
  shareUser_.set_text(v.shareUser);
  sharePassword_.set_text(v.sharePassword);
  sharingSwitch_.setOn(v.sharingEnabled);
  authSwitch_.setOn(v.authRequired);
  pacSwitch_.setOn(v.usePac);
  std::vector<ui::Dropdown::Item> items;
  for (const std::string& address : settings_.localAddresses()) items.push_back({address, address});
  // Each item's id and label are both the address; the id is what selectShareAddress receives.
  shareAddress_.setItems(items);
  // Nothing is selected while the settings hold no selection, as before loading has finished.
  if (settings_.selectedShareAddress()) shareAddress_.select(*settings_.selectedShareAddress());
  showing_ = false;
  updateVisibility();
}

void AcceleratorSettingsView::readFields() {
  if (showing_) return;
  auto& v = settings_.values;
  v.httpPort = httpPort_.get_text();
  v.socksPort = socksPort_.get_text();
  v.sharePort = sharePort_.get_text();
  v.shareUser = shareUser_.get_text();
  v.sharePassword = sharePassword_.get_text();
}

// Sharing on with auth off shows the address, port and auth switch rows and hides username and
// password. show_all is applied child by child because the boxes' no_show_all kept their children
// hidden, and authOptions_ is skipped so that only the auth check below governs it.
void AcceleratorSettingsView::updateVisibility() {
  bool sharing = settings_.values.sharingEnabled;
  shareOptions_.set_visible(sharing);
  if (sharing) {
    for (Gtk::Widget* child : shareOptions_.get_children())
      if (child != &authOptions_) child->show_all();
  }
  bool auth = sharing && settings_.values.authRequired;
  authOptions_.set_visible(auth);
  if (auth) {
    for (Gtk::Widget* child : authOptions_.get_children()) child->show_all();
  }
}

}  // namespace corvelo
