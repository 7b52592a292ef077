/*
 * Builds the speed test's widgets around a SpeedTest and redraws all of them from its state each
 * time the test reports a change. The constructor gives the test a getter that reads the URL field
 * when called and a callback to showState. It then builds the form, the progress items, the error
 * box and the results. It marks the widgets whose visibility comes from state so that show_all
 * leaves them alone. The saved URL is loaded afterwards and written into the field only if the
 * dialog still exists. The buttons only forward to start, stopDirect and stopProxy, and the dialog
 * keeps no test state of its own.
 */
#include "lib/screens/toolbox/speed_test/speed_test_dialog.h"

#include "lib/core/deployment.h"
#include "lib/ui/control_names.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/number_text.h"

namespace corvelo {
namespace {

// Prefix of every translation key that text() looks up, so text("stop") reads
// "network_acceleration.speed_test.stop".
constexpr const char* kTexts = "network_acceleration.speed_test.";

std::string text(const std::string& key) {
  return tr(std::string(kTexts) + key);
}

// Two decimals and the unit, the one form used by both the progress items and the results.
std::string mbps(double speed) {
  return number_text::fixedHalfAway(speed, 2) + " Mbps";
}

// Removes the three tones this dialog uses before adding the new one, so a widget retinted on
// every showState carries exactly one of them.
void setTone(Gtk::Widget& widget, const std::string& tone) {
  auto style = widget.get_style_context();
  for (const char* old : {"tone-green", "tone-orange", "tone-blue"}) style->remove_class(old);
  style->add_class("tone-" + tone);
}

}  // namespace

// The lambdas capture this but run only later: the URL getter when a download starts and showState
// when the test changes, both after every member here is built.
SpeedTestDialog::SpeedTestDialog(bool proxyRunning, SpeedTest::Services services)
    : ToolDialog(
          {"speed_test", text("title"), "power-profile-performance-symbolic", "blue", 720, 660}),
      test_(
          proxyRunning, [this] { return std::string(url_.get_text()); }, std::move(services),
          [this] { showState(); }) {
  badge_.set_name("speed_test.badge");
  // The badge reflects whether the proxy ran when the dialog opened and is not updated afterwards,
  // matching the test's proxyRunning.
  badge_.set_text(text(proxyRunning ? "proxy_enabled" : "proxy_disabled"));
  badge_.get_style_context()->add_class("toolbox-badge");
  setTone(badge_, proxyRunning ? "green" : "orange");
  addToHeader(badge_);
  build();
  // Showing the body before keepVisibility matters: the listed widgets must have been shown once,
  // and from then on show_all leaves them to showState.
  body().show_all();
  keepVisibility({&progress_, &direct_.box, &proxy_.box, &direct_.stop, &proxy_.stop, &errorBox_,
                  &results_, &proxyRate_.box, &comparison_});
  // Runs once before any change callback, so the running, error and result parts start hidden
  // instead of shown by show_all.
  showState();
  spawn(loadSettings());
}

// Fills the URL field with the saved user setting, or the deployment default when none is saved.
Task<void> SpeedTestDialog::loadSettings() {
  auto alive = lifetime_.token();
  auto reading = AppSetting::getUserStringConfig("speedTestUrl", deploymentString("speedTestUrl"));
  std::string url = co_await reading;
  // The dialog may close while the setting is read; the lifetime token stops the write into a
  // destroyed field.
  if (!alive) co_return;
  url_.set_text(url);
}

// Child names derive from name, so "speed_test.direct" gives "speed_test.direct.rate", ".stop",
// ".bar" and ".percent". The head row holds the icon, a label that takes the spare width, the rate
// and the stop button, with the bar and its percent on a row below.
void SpeedTestDialog::buildItem(ProgressItem& item, const std::string& name,
                                const std::string& tone) {
  item.box.set_name(name);
  item.box.get_style_context()->add_class("toolbox-row");
  setTone(item.icon, tone);
  item.label.set_xalign(0);
  item.label.get_style_context()->add_class("toolbox-strong");
  item.rate.set_name(name + ".rate");
  setTone(item.rate, tone);
  item.stop.set_label(text("stop"));
  ui::nameControl(item.stop, name + ".stop", text("stop"));
  item.head.pack_start(item.icon, Gtk::PACK_SHRINK);
  item.head.pack_start(item.label, Gtk::PACK_EXPAND_WIDGET);
  item.head.pack_start(item.rate, Gtk::PACK_SHRINK);
  item.head.pack_start(item.stop, Gtk::PACK_SHRINK);
  item.bar.set_name(name + ".bar");
  item.bar.set_valign(Gtk::ALIGN_CENTER);
  item.bar.get_style_context()->add_class("toolbox-progress-" + tone);
  item.percent.set_name(name + ".percent");
  item.barRow.pack_start(item.bar, Gtk::PACK_EXPAND_WIDGET);
  item.barRow.pack_start(item.percent, Gtk::PACK_SHRINK);
  item.box.pack_start(item.head, Gtk::PACK_SHRINK);
  item.box.pack_start(item.barRow, Gtk::PACK_SHRINK);
}

// A results row: icon, an expanding label, then the rate in the route's tone.
void SpeedTestDialog::buildRate(RateRow& row, const std::string& name, const char* iconName,
                                const std::string& tone) {
  row.icon.set_from_icon_name(iconName, Gtk::ICON_SIZE_LARGE_TOOLBAR);
  setTone(row.icon, tone);
  row.label.set_xalign(0);
  row.rate.set_name(name);
  row.rate.get_style_context()->add_class("toolbox-strong");
  setTone(row.rate, tone);
  row.box.pack_start(row.icon, Gtk::PACK_SHRINK);
  row.box.pack_start(row.label, Gtk::PACK_EXPAND_WIDGET);
  row.box.pack_start(row.rate, Gtk::PACK_SHRINK);
}

void SpeedTestDialog::build() {
  description_.set_text(text("description"));
  description_.set_xalign(0);
  description_.set_line_wrap(true);
  urlLabel_.set_text(text("url_label"));
  urlLabel_.set_xalign(0);
  url_.set_placeholder_text(text("url_hint"));
  ui::nameControl(url_, "speed_test.url", text("url_label"));
  start_.set_name("speed_test.start");
  start_.get_style_context()->add_class("suggested-action");
  // The button is also made insensitive while a test runs, and start() itself ignores a second
  // press.
  start_.signal_clicked().connect([this] { test_.start(); });
  buildItem(direct_, "speed_test.direct", "blue");
  direct_.label.set_text(text("direct_test"));
  direct_.stop.signal_clicked().connect([this] { test_.stopDirect(); });
  buildItem(proxy_, "speed_test.proxy", "green");
  proxy_.label.set_text(text("proxy_test"));
  proxy_.stop.signal_clicked().connect([this] { test_.stopProxy(); });
  status_.set_name("speed_test.status");
  status_.set_xalign(0);
  status_.get_style_context()->add_class("dim-label");
  progress_.pack_start(direct_.box, Gtk::PACK_SHRINK);
  progress_.pack_start(proxy_.box, Gtk::PACK_SHRINK);
  progress_.pack_start(status_, Gtk::PACK_SHRINK);

  // Managed, so errorBox_ owns the icon once it is packed.
  auto* errorIcon = Gtk::make_managed<Gtk::Image>();
  errorIcon->set_from_icon_name("dialog-error-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
  error_.set_name("speed_test.error");
  error_.set_xalign(0);
  error_.set_line_wrap(true);
  error_.set_selectable(true);
  errorBox_.get_style_context()->add_class("toolbox-error-box");
  errorBox_.pack_start(*errorIcon, Gtk::PACK_SHRINK);
  errorBox_.pack_start(error_, Gtk::PACK_EXPAND_WIDGET);

  resultsTitle_.set_text(text("test_results"));
  resultsTitle_.set_xalign(0);
  resultsTitle_.get_style_context()->add_class("toolbox-strong");
  buildRate(directRate_, "speed_test.direct_speed", "network-wireless-symbolic", "blue");
  directRate_.label.set_text(text("direct_speed"));
  buildRate(proxyRate_, "speed_test.proxy_speed", "dialog-password-symbolic", "green");
  proxyRate_.label.set_text(text("proxy_speed"));
  // The pixel size overrides the dialog icon size that showState passes each time it sets the
  // trend icon.
  trend_.set_pixel_size(32);
  verdict_.set_name("speed_test.verdict");
  detail_.set_name("speed_test.detail");
  recommendation_.set_name("speed_test.recommendation");
  // The three comparison lines share alignment and wrapping and stack in this order.
  for (Gtk::Label* label : {&verdict_, &detail_, &recommendation_}) {
    label->set_xalign(0);
    label->set_line_wrap(true);
    comparisonTexts_.pack_start(*label, Gtk::PACK_SHRINK);
  }
  verdict_.get_style_context()->add_class("toolbox-strong");
  comparison_.get_style_context()->add_class("toolbox-comparison");
  comparison_.pack_start(trend_, Gtk::PACK_SHRINK);
  comparison_.pack_start(comparisonTexts_, Gtk::PACK_EXPAND_WIDGET);
  results_.set_name("speed_test.results");
  results_.get_style_context()->add_class("toolbox-results");
  results_.pack_start(resultsTitle_, Gtk::PACK_SHRINK);
  results_.pack_start(directRate_.box, Gtk::PACK_SHRINK);
  results_.pack_start(proxyRate_.box, Gtk::PACK_SHRINK);
  results_.pack_start(comparison_, Gtk::PACK_SHRINK);

  for (Gtk::Widget* widget : std::initializer_list<Gtk::Widget*>{
           &description_, &urlLabel_, &url_, &start_, &progress_, &errorBox_, &results_})
    column_.pack_start(*widget, Gtk::PACK_SHRINK);
  // Never scrolls sideways; the column wraps its labels to the width and scrolls vertically when
  // it is taller than the dialog.
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(column_);
  body().pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
}

// Icon, rate, bar and percent always follow the route state; the percent has one decimal, so
// progress 0.4567 shows "45.7%". The stop button appears only while that route downloads.
void SpeedTestDialog::showItem(ProgressItem& item, const SpeedTest::RouteState& route, bool shown) {
  item.box.set_visible(shown);
  item.icon.set_from_icon_name(route.testing ? "folder-download-symbolic" : "emblem-ok-symbolic",
                               Gtk::ICON_SIZE_LARGE_TOOLBAR);
  item.rate.set_text(mbps(route.speed));
  item.stop.set_visible(route.testing);
  item.bar.set_fraction(route.progress);
  item.percent.set_text(number_text::fixedHalfAway(route.progress * 100, 1) + "%");
}

// Sets every widget from the whole state on each call instead of applying differences, so the
// order and number of change callbacks do not matter.
void SpeedTestDialog::showState() {
  const SpeedTest::State& s = test_.state();
  std::string startText = text(s.isTesting ? "testing" : "start_test");
  start_.set_label(startText);
  ui::setAccessibleName(start_, startText);
  start_.set_sensitive(!s.isTesting);
  // The whole progress area hides when no test runs, so the items below show only during a run.
  progress_.set_visible(s.isTesting);
  // An item shows while it downloads or once anything arrived, so the direct item stays up while
  // the proxy route runs; a route that never started stays hidden.
  showItem(direct_, s.direct, s.direct.testing || s.direct.progress > 0);
  showItem(proxy_, s.proxy, s.proxy.testing || s.proxy.progress > 0);
  // The status holds a key and is translated here, while errorMessage arrives already translated.
  status_.set_text(s.statusKey.empty() ? "" : tr(s.statusKey));
  error_.set_text(s.errorMessage);
  errorBox_.set_visible(!s.errorMessage.empty());
  // Only what was measured: a route stopped before any byte arrived shows no rate.
  results_.set_visible(s.showResults);
  directRate_.box.set_visible(s.direct.measured());
  directRate_.rate.set_text(mbps(s.direct.speed));
  // The proxy rate and the comparison also need the proxy to have run at opening, because without
  // it the proxy state never measures anything.
  proxyRate_.box.set_visible(s.proxyRunning && s.proxy.measured());
  proxyRate_.rate.set_text(mbps(s.proxy.speed));
  comparison_.set_visible(s.proxyRunning && s.direct.measured() && s.proxy.measured());
  // The comparison is computed and written even while hidden, so it is already current when it
  // appears. For direct 10 and proxy 12 it gives proxyFaster with percent "20.0" and difference
  // "2.00".
  SpeedTest::Comparison c = SpeedTest::compare(s.direct.speed, s.proxy.speed);
  std::string tone = c.proxyFaster ? "green" : "orange";
  trend_.set_from_icon_name(c.proxyFaster ? "go-up-symbolic" : "go-down-symbolic",
                            Gtk::ICON_SIZE_DIALOG);
  setTone(trend_, tone);
  setTone(verdict_, tone);
  verdict_.set_text(fillPlaceholders(text(c.proxyFaster ? "proxy_faster" : "proxy_slower"),
                                     {{"percent", c.percent}}));
  detail_.set_text(
      fillPlaceholders(text(c.proxyFaster ? "proxy_faster_detail" : "proxy_slower_detail"),
                       {{"difference", c.difference}}));
  recommendation_.set_text(
      text(c.proxyFaster ? "proxy_recommendation_positive" : "proxy_recommendation_negative"));
}

}  // namespace corvelo
