/*
 * Shows the toolbox page: a grid of cards, each opening one tool's dialog from a spawned
 * coroutine. The constructor lists the cards with their id, icon, tone and open function; build
 * lays them out three to a row, and applyTexts then fills in translated titles, descriptions and
 * accessible names. show() records the dialog being shown so the destructor can close it, and
 * closing_ cancels lookups still loading when the page goes away. The IP and DNS tools wait for
 * their data behind a loading dialog before the result dialog opens; a page destroyed meanwhile
 * shows nothing.
 */
#include "lib/screens/toolbox/toolbox_page_view.h"

#include "lib/screens/server_selection/latency_probe.h"
#include "lib/services/readable_error.h"
#include "lib/screens/toolbox/diagnostics/diagnostic_dialog.h"
#include "lib/screens/toolbox/dns_query/dns_query.h"
#include "lib/screens/toolbox/dns_query/dns_query_dialog.h"
#include "lib/screens/toolbox/help_texts/help_texts.h"
#include "lib/screens/toolbox/help_texts/help_texts_dialog.h"
#include "lib/screens/toolbox/ip_lookup/ip_lookup.h"
#include "lib/screens/toolbox/ip_lookup/ip_lookup_dialog.h"
#include "lib/screens/toolbox/loading_dialog.h"
#include "lib/screens/toolbox/port_scanner/port_scanner_dialog.h"
#include "lib/screens/toolbox/speed_test/speed_test_dialog.h"
#include "lib/ui/control_names.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/server_core_manager.h"

namespace corvelo {
namespace {

// Six cards at three per row make two rows.
constexpr int kColumns = 3;

constexpr const char* kTexts = "network_acceleration.toolbox.";

std::string text(const std::string& key) {
  return tr(std::string(kTexts) + key);
}

}  // namespace

ToolboxPageView::ToolboxPageView(ToolboxServices services)
    : PageView("toolbox-page", "toolbox"), services_(std::move(services)) {
  // Each id forms the translation keys "tools.<id>" and "tools.<id>_desc" and the control name
  // "toolbox.card.<id>".
  cards_ = {
      {"diagnostic", "security-high-symbolic", "green",
       [this] { return showConnectionDiagnostic(); }},
      {"faq", "help-faq-symbolic", "orange", [this] { return showFaq(); }},
      {"speed_test", "power-profile-performance-symbolic", "blue",
       [this] { return showNetworkSpeedTest(); }},
      {"ip_lookup", "mark-location-symbolic", "purple", [this] { return showIpLookup(); }},
      {"dns_query", "network-server-symbolic", "teal", [this] { return showDnsQuery(); }},
      {"port_scan", "system-search-symbolic", "red", [this] { return showPortScanner(); }},
  };
  build();
  // applyTexts needs the labels and buttons that build() made for each card, so it must come after
  // it.
  applyTexts();
  show_all();
}

ToolboxPageView::~ToolboxPageView() {
  // Cancelled first so any IP or DNS lookup still loading stops before the open dialog is closed.
  closing_.cancel();
  if (openDialog_) openDialog_->close(Gtk::RESPONSE_DELETE_EVENT);
}

void ToolboxPageView::build() {
  set_spacing(8);
  set_border_width(20);
  grid_.set_column_homogeneous(true);
  grid_.set_row_spacing(16);
  grid_.set_column_spacing(16);
  grid_.set_valign(Gtk::ALIGN_START);
  for (size_t i = 0; i < cards_.size(); ++i) {
    // Card i goes to column i % 3, row i / 3: card 4, "dns_query", lands at column 1 of row 1.
    grid_.attach(makeCard(cards_[i]), static_cast<int>(i % kColumns),
                 static_cast<int>(i / kColumns));
  }
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(grid_);
  pack_start(header_, Gtk::PACK_SHRINK);
  pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET, 8);
}

Gtk::Button& ToolboxPageView::makeCard(Card& card) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->get_style_context()->add_class("toolbox-card");
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name(card.iconName, Gtk::ICON_SIZE_DIALOG);
  icon->set_pixel_size(28);
  icon->set_halign(Gtk::ALIGN_START);
  icon->get_style_context()->add_class("toolbox-card-icon");
  icon->get_style_context()->add_class("tone-" + card.tone);
  card.title = Gtk::make_managed<Gtk::Label>();
  card.title->set_xalign(0);
  // Wraps, so a long title in a wordy language keeps three cards within the page.
  card.title->set_line_wrap(true);
  card.title->get_style_context()->add_class("toolbox-strong");
  card.description = Gtk::make_managed<Gtk::Label>();
  card.description->set_xalign(0);
  card.description->set_yalign(0);
  // Shown whole: the card grows by a line where a language needs one more.
  card.description->set_line_wrap(true);
  card.description->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  card.description->set_max_width_chars(24);
  card.description->get_style_context()->add_class("dim-label");
  box->pack_start(*icon, Gtk::PACK_SHRINK);
  box->pack_start(*card.title, Gtk::PACK_SHRINK);
  box->pack_start(*card.description, Gtk::PACK_SHRINK);
  button->add(*box);
  // Captures a copy of the open function, not the card, so the handler does not depend on where
  // the card is stored; each click spawns a new open.
  auto open = card.open;
  button->signal_clicked().connect([open] { spawn(open()); });
  card.button = button;
  return *button;
}

// Can run again to retranslate the cards; it only resets texts and names.
void ToolboxPageView::applyTexts() {
  header_.setTexts(text("title"), text("subtitle"));
  for (Card& card : cards_) {
    std::string title = text("tools." + card.id);
    card.title->set_text(title);
    card.description->set_text(text("tools." + card.id + "_desc"));
    ui::nameControl(*card.button, "toolbox.card." + card.id, title);
  }
}

// The unique_ptr lives in the coroutine frame, so the dialog exists until showAndWait finishes,
// and openDialog_ points at it meanwhile for the destructor.
Task<void> ToolboxPageView::show(std::unique_ptr<ui::ModalDialog> dialog) {
  auto alive = lifetime();
  openDialog_ = dialog.get();
  auto shown = dialog->showAndWait();
  co_await shown;
  // When the page has been destroyed, openDialog_ is gone with it and must not be written.
  if (alive) openDialog_ = nullptr;
}

Task<void> ToolboxPageView::showConnectionDiagnostic() {
  auto showing = show(
      std::make_unique<DiagnosticDialog>(Diagnostic::Services::production(services_.logEvent)));
  co_await showing;
}

// proxyRunning is read once here; the dialog and its test keep that value, and the default steady
// clock stays in the services.
Task<void> ToolboxPageView::showNetworkSpeedTest() {
  SpeedTest::Services services;
  services.logEvent = services_.logEvent;
  auto showing =
      show(std::make_unique<SpeedTestDialog>(services_.proxyRunning(), std::move(services)));
  co_await showing;
}

Task<void> ToolboxPageView::showFaq() {
  auto alive = lifetime();
  // The user's language choice selects which help texts URL the dialog loads; the page may be gone
  // after the wait.
  bool chinese = co_await ServerCoreManager::isChineseUser();
  if (!alive) co_return;
  auto showing = show(std::make_unique<HelpTextsDialog>(helpTextsUrl(chinese)));
  co_await showing;
}

Task<void> ToolboxPageView::showIpLookup() {
  auto alive = lifetime();
  CancelToken cancel;
  // Destroying the page cancels this lookup through closing_; the registration is removed again
  // once the wait ends on a live page.
  uint64_t onClose = closing_.onCancel([cancel]() mutable { cancel.cancel(); });
  auto lookup = IpLookup::lookUp(services_.proxyRunning(), cancel);
  auto waiting = whileLoading("toolbox.ip_lookup_loading", text("tools_ip_lookup_loading"),
                              std::move(lookup), cancel);
  std::optional<IpLookupResult> result = co_await waiting;
  if (!alive) co_return;
  closing_.removeCallback(onClose);
  // An empty result opens no dialog.
  if (!result) co_return;
  auto showing = show(makeIpLookupDialog(*result));
  co_await showing;
}

Task<void> ToolboxPageView::showDnsQuery() {
  auto alive = lifetime();
  CancelToken cancel;
  uint64_t onClose = closing_.onCancel([cancel]() mutable { cancel.cancel(); });
  std::unique_ptr<ToolDialog> dialog;
  // A failure in dnsList or while waiting ends in the error dialog with a readable message instead
  // of escaping the coroutine.
  try {
    auto query = services_.dnsList();
    auto waiting = whileLoading("toolbox.dns_query_loading", text("tools_dns_query_loading"),
                                std::move(query), cancel);
    std::optional<embedding::EncodableMap> answer = co_await waiting;
    if (!alive) co_return;
    closing_.removeCallback(onClose);
    if (!answer) co_return;
    dialog = makeDnsResultDialog(dnsEntriesText(*answer));
  } catch (const std::exception& error) {
    // A destroyed page shows nothing and its closing_ is no longer touched.
    if (!alive) co_return;
    closing_.removeCallback(onClose);
    dialog = makeDnsErrorDialog(readableError(error));
  }
  auto showing = show(std::move(dialog));
  co_await showing;
}

Task<void> ToolboxPageView::showPortScanner() {
  auto showing = show(std::make_unique<PortScannerDialog>(gioLatencyProbe(), gioHostResolver(),
                                                          services_.logEvent));
  co_await showing;
}

}  // namespace corvelo
