#include "lib/screens/toolbox/port_scanner/port_scanner_dialog.h"

#include <tuple>

#include "lib/ui/container_children.h"
#include "lib/ui/control_names.h"
#include "lib/ui/list_row.h"
#include "lib/ui/tooltip.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/number_text.h"

namespace corvelo {
namespace {

constexpr const char* kTexts = "network_acceleration.port_scanner.";

std::string text(const std::string& key) {
  return tr(std::string(kTexts) + key);
}

void named(Gtk::Widget& widget, const std::string& name, const std::string& accessible = "") {
  ui::nameControl(widget, "port_scanner." + name, accessible);
}

// A line naming the host, which may be one 253-character word: it breaks anywhere, within
// the dialog's width.
Gtk::Label& namingTheHost(Gtk::Label& label) {
  label.set_xalign(0);
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label.set_max_width_chars(40);
  return label;
}

Gtk::Label& heading(Gtk::Label& label) {
  namingTheHost(label).get_style_context()->add_class("toolbox-strong");
  return label;
}

}  // namespace

PortScannerDialog::PortScannerDialog(std::shared_ptr<LatencyProbe> probe, HostResolver resolver,
                                     std::function<void(const std::string& event)> logEvent)
    // As tall as the view shown: a fixed height left the short views with an empty gap.
    : ToolDialog({"port_scanner", text("title"), "system-search-symbolic", "red", 600, -1}),
      scanner_(
          std::move(probe), std::move(resolver), [this] { showState(); }, std::move(logEvent)) {
  buildForm();
  buildScanning();
  buildResult();
  views_.add(form_, "form");
  views_.add(scanning_, "scanning");
  views_.add(result_, "result");
  views_.set_vhomogeneous(false);
  body().pack_start(views_, Gtk::PACK_EXPAND_WIDGET);
  body().show_all();
  keepVisibility({&endColumn_, &error_});
  for (PortList* list : {&scanningList_, &resultList_})
    keepVisibility({&list->empty, &list->scroller});
  showRangeMode();
  showState();
}

PortScannerDialog::~PortScannerDialog() {
  // The field may tell of a change as it goes, after the views it would update are gone.
  hostEdited_.disconnect();
}

void PortScannerDialog::buildForm() {
  hostLabel_.set_text(text("host"));
  hostLabel_.set_xalign(0);
  host_.set_placeholder_text(text("host_placeholder"));
  named(host_, "host", text("host"));
  host_.signal_activate().connect([this] { start(); });
  hostEdited_ = host_.signal_changed().connect([this] { scanner_.hostEdited(host_.get_text()); });
  rangeMode_.set_label(text("range_mode"));
  named(rangeMode_, "range_mode", text("range_mode"));
  rangeMode_.signal_toggled().connect([this] { showRangeMode(); });
  rangeInfo_.set_from_icon_name("dialog-information-symbolic", Gtk::ICON_SIZE_BUTTON);
  rangeInfo_.set_name("port_scanner.range_info");
  rangeRow_.pack_start(rangeMode_, Gtk::PACK_SHRINK);
  rangeRow_.pack_start(rangeInfo_, Gtk::PACK_SHRINK);
  PortScanForm defaults;
  startPort_.set_text(defaults.startPort);
  endPort_.set_text(defaults.endPort);
  for (Gtk::Entry* port : {&startPort_, &endPort_}) {
    port->set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
    port->set_width_chars(8);
    port->signal_activate().connect([this] { start(); });
  }
  endLabel_.set_text(text("end_port"));
  named(endPort_, "end_port", text("end_port"));
  // Each port field under its label, the two side by side.
  const std::tuple<Gtk::Box*, Gtk::Label*, Gtk::Entry*> fields[] = {
      {&startColumn_, &startLabel_, &startPort_}, {&endColumn_, &endLabel_, &endPort_}};
  for (auto [column, label, entry] : fields) {
    label->set_xalign(0);
    column->pack_start(*label, Gtk::PACK_SHRINK);
    column->pack_start(*entry, Gtk::PACK_SHRINK);
    ports_.pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  }
  error_.set_xalign(0);
  error_.set_line_wrap(true);
  error_.set_name("port_scanner.error");
  error_.get_style_context()->add_class("error-text");
  startScan_.set_label(text("start_scan"));
  named(startScan_, "start_scan", text("start_scan"));
  startScan_.get_style_context()->add_class("suggested-action");
  startScan_.signal_clicked().connect([this] { start(); });
  for (Gtk::Widget* widget :
       std::initializer_list<Gtk::Widget*>{&hostLabel_, &host_, &rangeRow_, &ports_, &error_})
    form_.pack_start(*widget, Gtk::PACK_SHRINK);
  form_.pack_end(startScan_, Gtk::PACK_SHRINK);
}

void PortScannerDialog::buildScanning() {
  scanningHost_.set_name("port_scanner.scanning_host");
  progress_.set_name("port_scanner.progress");
  scanningStatus_.set_name("port_scanner.status");
  namingTheHost(scanningStatus_);
  stop_.set_label(text("stop_scan"));
  named(stop_, "stop_scan", text("stop_scan"));
  stop_.get_style_context()->add_class("destructive-action");
  stop_.set_halign(Gtk::ALIGN_START);
  stop_.signal_clicked().connect([this] { scanner_.stop(); });
  openCount_.set_name("port_scanner.open_count");
  openCount_.set_xalign(0);
  buildList(scanningList_, "port_scanner.scanning_ports");
  scanning_.pack_start(heading(scanningHost_), Gtk::PACK_SHRINK);
  scanning_.pack_start(progress_, Gtk::PACK_SHRINK);
  scanning_.pack_start(scanningStatus_, Gtk::PACK_SHRINK);
  scanning_.pack_start(stop_, Gtk::PACK_SHRINK);
  scanning_.pack_start(openCount_, Gtk::PACK_SHRINK);
  scanning_.pack_start(scanningList_.box, Gtk::PACK_SHRINK);
}

void PortScannerDialog::buildResult() {
  resultHost_.set_name("port_scanner.result_host");
  resultStatus_.set_name("port_scanner.result_status");
  resultStatus_.set_xalign(0);
  buildList(resultList_, "port_scanner.open_ports");
  scanAgain_.set_label(text("scan_again"));
  named(scanAgain_, "scan_again", text("scan_again"));
  scanAgain_.signal_clicked().connect([this] { scanner_.scanAgain(); });
  finish_.set_label(text("finish"));
  named(finish_, "finish", text("finish"));
  finish_.get_style_context()->add_class("suggested-action");
  finish_.signal_clicked().connect([this] { close(Gtk::RESPONSE_CLOSE); });
  resultButtons_.set_halign(Gtk::ALIGN_END);
  resultButtons_.pack_start(scanAgain_, Gtk::PACK_SHRINK);
  resultButtons_.pack_start(finish_, Gtk::PACK_SHRINK);
  result_.pack_start(heading(resultHost_), Gtk::PACK_SHRINK);
  result_.pack_start(resultStatus_, Gtk::PACK_SHRINK);
  result_.pack_start(resultList_.box, Gtk::PACK_SHRINK);
  result_.pack_end(resultButtons_, Gtk::PACK_SHRINK);
}

void PortScannerDialog::buildList(PortList& list, const std::string& name) {
  list.empty.set_xalign(0);
  list.empty.set_name(name + ".empty");
  list.empty.get_style_context()->add_class("toolbox-hint");
  list.rows.set_name(name);
  list.rows.set_selection_mode(Gtk::SELECTION_NONE);
  list.scroller.set_size_request(-1, 200);
  list.scroller.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  list.scroller.get_style_context()->add_class("toolbox-bordered");
  list.scroller.add(list.rows);
  list.box.pack_start(list.empty, Gtk::PACK_SHRINK);
  list.box.pack_start(list.scroller, Gtk::PACK_SHRINK);
}

void PortScannerDialog::showList(PortList& list, bool scanning) {
  const std::vector<int>& ports = scanner_.state().openPorts;
  const auto& answers = scanner_.state().answeredOn;
  list.empty.set_text(text(scanning ? "still_searching" : "no_open_ports"));
  list.empty.set_visible(ports.empty());
  list.scroller.set_visible(!ports.empty());
  if (list.shownPorts == ports && list.shownAnswers == answers) return;
  list.shownPorts = ports;
  list.shownAnswers = answers;
  ui::deleteChildren(list.rows);
  for (int port : ports) {
    std::string service = wellKnownService(port);
    if (service.empty()) service = text("unknown_service");
    std::string details = text("possible_service") + ": " + service;
    // A name of several addresses: which of them the service listens on.
    if (auto answered = answers.find(port); answered != answers.end()) {
      std::string addresses;
      for (const auto& address : answered->second)
        addresses += (addresses.empty() ? "" : ", ") + address;
      details += "\n" + fillPlaceholders(text("answered_on"), {{"address", addresses}});
    }
    auto* row = new ui::ListRow("port_scanner.port." + std::to_string(port),
                                text("port") + " " + std::to_string(port), details);
    auto* check = Gtk::make_managed<Gtk::Image>();
    check->set_from_icon_name("emblem-ok-symbolic", Gtk::ICON_SIZE_BUTTON);
    check->get_style_context()->add_class("tone-green");
    row->setLeading(*check);
    list.rows.add(*row);
  }
  list.rows.show_all();
}

void PortScannerDialog::showRangeMode() {
  bool range = rangeMode_.get_active();
  startLabel_.set_text(text(range ? "start_port" : "port"));
  named(startPort_, "start_port", startLabel_.get_text());
  endColumn_.set_visible(range);
  ui::setTooltip(rangeInfo_, text(range ? "range_port_desc" : "single_port_desc"));
}

void PortScannerDialog::start() {
  scanner_.start(
      {host_.get_text(), startPort_.get_text(), endPort_.get_text(), rangeMode_.get_active()});
}

std::string PortScannerDialog::statusText() const {
  const PortScanner::State& s = scanner_.state();
  if (s.stopRequested) return text("scan_cancelled");
  if (s.complete) {
    return text("scan_complete") + ", " + text("open_ports_found") + " " +
           std::to_string(s.openPorts.size());
  }
  if (s.finished == 0) return text("scanning");
  std::string percent = number_text::fixedHalfAway(s.finished * 100.0 / s.total, 1);
  return text("scanning") + ": " + s.host + ":" + std::to_string(s.lastPort) + " (" + percent +
         "%)";
}

void PortScannerDialog::showState() {
  const PortScanner::State& s = scanner_.state();
  if (!s.scanning) pulse_.cancel();
  if (s.scanning) {
    views_.set_visible_child(scanning_);
    scanningHost_.set_text(text("scanning") + ": " + s.host);
    // Without a value until the first probe has finished: the bar moves on its own.
    bool unknown = s.finished == 0;
    if (unknown && !pulse_.active()) {
      pulse_ = Timer::periodic(std::chrono::milliseconds(100), [this] { progress_.pulse(); });
    } else if (!unknown) {
      pulse_.cancel();
      progress_.set_fraction(s.progress());
    }
    scanningStatus_.set_text(statusText());
    openCount_.set_text(text("open_ports_found") + ": " + std::to_string(s.openPorts.size()));
    stop_.set_sensitive(!s.stopRequested);
    showList(scanningList_, true);
  } else if (s.complete) {
    views_.set_visible_child(result_);
    resultHost_.set_text(text("scan_complete") + ": " + s.host);
    resultStatus_.set_text(statusText());
    showList(resultList_, false);
  } else {
    views_.set_visible_child(form_);
  }
  std::string error;
  if (!s.errorKey.empty()) error = tr(s.errorKey);
  if (!s.errorDetail.empty()) error += ": " + s.errorDetail;
  error_.set_text(error);
  error_.set_visible(!error.empty());
}

}  // namespace corvelo
