// The toolbox page under the test desktop's display: it opens from the acceleration frame,
// and each card's tool runs against loopback stand-ins and shows its result.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "fixtures/config_host_standin.h"
#include "fixtures/web_services_standin.h"
#include "lib/core/deployment.h"
#include "lib/screens/acceleration/network_acceleration_page.h"
#include "lib/screens/toolbox/help_texts/help_texts_dialog.h"
#include "lib/screens/server_selection/latency_probe.h"
#include "lib/screens/toolbox/port_scanner/port_scanner_dialog.h"
#include "lib/screens/toolbox/toolbox_page_view.h"
#include "loopback_socket.h"
#include "toolbox_view_test_base.h"
#include "ui/app_texts.h"

using namespace std::chrono_literals;
using embedding::EncodableMap;

namespace corvelo {
namespace {

// Opens the toolbox page with services whose answers come from the fixture's fields, so a test can
// change them between presses.
class ToolboxPageTest : public testing::ToolboxViewTest {
 protected:
  // The callbacks read the fields through this when called, not when built. The DNS callback
  // counts each call before it either throws the set failure or answers dnsAnswer.
  ToolboxServices services() {
    return {[this] { return proxyRunning; },
            [this]() -> Task<EncodableMap> {
              ++dnsCalls;
              if (dnsFailure) throw std::runtime_error(*dnsFailure);
              co_return dnsAnswer;
            },
            [this](const std::string& event) { events.push_back(event); }};
  }
  // Replacing the window destroys any earlier one, with its managed page.
  ToolboxPageView& openPage() {
    window = std::make_unique<Gtk::Window>();
    page = Gtk::make_managed<ToolboxPageView>(services());
    window->add(*page);
    window->show_all();
    return *page;
  }
  void press(const std::string& card) {
    control<Gtk::Button>(*page, "toolbox.card." + card).clicked();
  }
  // Closes the tool dialog through its close button and waits until the page lets go of it.
  void closeDialog(Gtk::Window& dialog) {
    // The close button is named after the dialog's own name plus ".close", so this works for each
    // tool dialog named that way.
    control<Gtk::Button>(dialog, dialog.get_name() + ".close").clicked();
    runLoopUntil([&] { return page->openDialog() == nullptr; });
  }

  std::unique_ptr<Gtk::Window> window;  // made after the display is open
  ToolboxPageView* page = nullptr;
  bool proxyRunning = false;
  // Success with two addresses joined by a newline; the result label shows them as given.
  EncodableMap dnsAnswer{{"success", true}, {"dnsEntries", "192.0.2.53\n198.51.100.53"}};
  std::optional<std::string> dnsFailure;
  int dnsCalls = 0;
  std::vector<std::string> events;
};

// The frame's toolbox tab must hold all six cards, each with its key as accessible name.
TEST_F(ToolboxPageTest, TheFrameOpensTheToolboxWithItsCards) {
  auto* toolbox = dynamic_cast<ToolboxPageView*>(showTab("toolbox"));
  ASSERT_NE(toolbox, nullptr);
  for (const char* card :
       {"diagnostic", "faq", "speed_test", "ip_lookup", "dns_query", "port_scan"}) {
    auto& button = control<Gtk::Button>(*toolbox, std::string("toolbox.card.") + card);
    EXPECT_EQ(ui::accessibleNameOf(button),
              std::string("network_acceleration.toolbox.tools.") + card);
  }
}

TEST_F(ToolboxPageTest, IpLookupShowsTheDirectAddressWhileTheProxyIsOff) {
  testing::WebServicesStandin web;
  // The location is given country first, but the label lists it the other way round: {"Japan",
  // "Tokyo", "Tokyo"} shows as "(Tokyo, Tokyo, Japan)".
  web.setLocation("127.0.0.1", {"Japan", "Tokyo", "Tokyo"});
  setString("getipurldefault", web.geoIpUrl());
  openPage();
  press("ip_lookup");
  Gtk::Window& dialog = waitForWindow("toolbox.ip_lookup");
  EXPECT_EQ(
      label(dialog, "toolbox.ip_lookup.direct"),
      "network_acceleration.toolbox.tools_ip_lookup_direct_ip: 127.0.0.1 \n(Tokyo, Tokyo, Japan)");
  EXPECT_EQ(label(dialog, "toolbox.ip_lookup.status"),
            "network_acceleration.toolbox.tools_ip_lookup_proxy_status: "
            "network_acceleration.toolbox.tools_ip_lookup_proxy_disabled");
  // With the proxy off, the proxy and verdict rows are not built at all, and the loading dialog is
  // gone.
  EXPECT_EQ(ui::findControlWidget(dialog, "toolbox.ip_lookup.proxy"), nullptr);
  EXPECT_EQ(ui::findControlWidget(dialog, "toolbox.ip_lookup.verdict"), nullptr);
  EXPECT_EQ(shownWindow("toolbox.ip_lookup_loading"), nullptr);
  closeDialog(dialog);
  EXPECT_EQ(shownWindow("toolbox.ip_lookup"), nullptr);
}

// The proxy port points at a host that answers 404 for the echo URL, so fetching the proxy IP
// fails. The error dialog gives the failure text, and its status label is styled "tone-green"
// while proxyRunning is set.
TEST_F(ToolboxPageTest, IpLookupThroughAProxyThatFailsShowsTheErrorWithTheStatus) {
  testing::WebServicesStandin web;
  testing::ConfigHostStandin proxy;  // answers nothing: 404 for the echo URL
  setString("getipurldefault", web.geoIpUrl());
  setString("getipurlsimple", web.ipEchoUrl());
  setInt("httpPort", proxy.port());
  proxyRunning = true;
  openPage();
  press("ip_lookup");
  Gtk::Window& dialog = waitForWindow("toolbox.ip_lookup_error");
  EXPECT_EQ(label(dialog, "toolbox.ip_lookup_error.details"),
            "network_acceleration.toolbox.tools_ip_lookup_error_details: Failed to get proxy IP");
  EXPECT_TRUE(control<Gtk::Label>(dialog, "toolbox.ip_lookup_error.status")
                  .get_style_context()
                  ->has_class("tone-green"));
  closeDialog(dialog);
}

TEST_F(ToolboxPageTest, ClosingTheLoadingDialogDropsTheLookup) {
  testing::ConfigHostStandin slow;
  // The answer is held back 1500 ms, so the lookup is still in flight when Cancel is pressed.
  slow.answer("/geoip", {200, R"({"ip":"1.2.3.4"})", "application/json", 1500ms});
  setString("getipurldefault", slow.baseUrl() + "/geoip");
  openPage();
  press("ip_lookup");
  Gtk::Window& loading = waitForWindow("toolbox.ip_lookup_loading");
  // Cancelling only once the request has reached the host proves that a request already sent is
  // dropped.
  runLoopUntil([&] { return slow.hits("/geoip") == 1; });
  control<Gtk::Button>(loading, "toolbox.ip_lookup_loading.cancel").clicked();
  runFor(100ms);
  EXPECT_EQ(shownWindow("toolbox.ip_lookup_loading"), nullptr);
  // Long enough for the stalled answer to have come, had the request not been dropped.
  std::this_thread::sleep_for(1600ms);
  // Running and draining the loop lets any late callback fire before the checks below.
  runFor(500ms);
  // Runs up to 1000 pending iterations without blocking.
  drain();
  EXPECT_EQ(shownWindow("toolbox.ip_lookup"), nullptr);
  EXPECT_EQ(page->openDialog(), nullptr);
}

// Three presses query anew each time: a success lists the servers, "success": false shows
// "Unknown", and a thrown error opens the error dialog with its message. Hence three DNS calls.
TEST_F(ToolboxPageTest, DnsQueryShowsTheServersOrTheFailure) {
  openPage();
  press("dns_query");
  Gtk::Window& result = waitForWindow("toolbox.dns_query");
  EXPECT_EQ(label(result, "toolbox.dns_query.result"),
            "network_acceleration.toolbox.tools_dns_query_result: 192.0.2.53\n198.51.100.53");
  closeDialog(result);

  dnsAnswer = EncodableMap{{"success", false}};
  press("dns_query");
  Gtk::Window& unknown = waitForWindow("toolbox.dns_query");
  EXPECT_EQ(label(unknown, "toolbox.dns_query.result"),
            "network_acceleration.toolbox.tools_dns_query_result: Unknown");
  closeDialog(unknown);

  dnsFailure = "channel gone";
  press("dns_query");
  Gtk::Window& failed = waitForWindow("toolbox.dns_query_error");
  EXPECT_EQ(label(failed, "toolbox.dns_query_error.details"),
            "network_acceleration.toolbox.tools_dns_query_error_details: channel gone");
  closeDialog(failed);
  EXPECT_EQ(dnsCalls, 3);
}

TEST_F(ToolboxPageTest, HelpTextsShowTheDocumentOfTheUsersLanguage) {
  testing::ConfigHostStandin host;
  host.answer("/corvel/help/qalinux_cn.txt", {200, "# 帮助\n\n中文帮助。", "text/plain"});
  ScopedDeployment deployment(Deployment::fromJson({{"netConfigBaseUrl", host.baseUrl()}}));
  struct Case {
    const char* language;
    std::optional<std::string> text;
    std::optional<std::string> error;
  };
  // Only the Chinese document exists: zh_CN loads qalinux_cn.txt, while en_US asks for
  // qalinux_en.txt and gets the 404 as its error line.
  const Case cases[] = {{"zh_CN", "# 帮助\n\n中文帮助。", std::nullopt},
                        {"en_US", std::nullopt, "Load failed (404)"}};
  openPage();
  for (const Case& c : cases) {
    setString("app_language", c.language);
    press("faq");
    runLoopUntil([&] { return page->openDialog() != nullptr; });
    auto* dialog = dynamic_cast<HelpTextsDialog*>(page->openDialog());
    ASSERT_NE(dialog, nullptr);
    runLoopUntil([&] { return !dialog->document().state().isLoading(); });
    EXPECT_EQ(dialog->document().state().loadedText(), c.text) << c.language;
    EXPECT_EQ(dialog->document().state().errorLine(), c.error) << c.language;
    closeDialog(*dialog);
  }
  // The English document was asked for once, by the one en_US press.
  EXPECT_EQ(host.hits("/corvel/help/qalinux_en.txt"), 1);
}

// Every card's description is shown whole in every language, at the narrowest the window
// gets: a card has the room, none ends in "...".
TEST_F(ToolboxPageTest, CardDescriptionsAreShownWholeInEveryLanguage) {
  for (const char* locale : {"en_US", "de_DE", "es_ES", "fr_FR", "it_IT", "pt_BR", "ja_JP",
                             "ko_KR", "zh_CN", "zh_TW"}) {
    // Loads the real texts of the locale, so the descriptions have their translated lengths.
    testing::AppTexts texts(locale);
    openPage();
    window->set_default_size(760, 600);
    window->resize(760, 600);
    // Several pending passes let the resize and layout settle before sizes are read.
    for (int i = 0; i < 20; ++i) runPending();
    std::vector<Gtk::Label*> labels;
    // Recursively collects every label styled "dim-label" under the page.
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
      auto* label = dynamic_cast<Gtk::Label*>(&w);
      if (label && label->get_style_context()->has_class("dim-label")) labels.push_back(label);
      if (auto* box = dynamic_cast<Gtk::Container*>(&w))
        for (Gtk::Widget* child : box->get_children()) walk(*child);
    };
    walk(*page);
    ASSERT_FALSE(labels.empty()) << locale;
    for (Gtk::Label* label : labels) {
      int width = 0, height = 0;
      label->get_layout()->get_pixel_size(width, height);
      EXPECT_FALSE(label->get_layout()->is_ellipsized()) << locale << ": " << label->get_text();
      // A description fits when it is not ellipsized and its label is at least as tall as its
      // laid-out text; a shorter allocation would clip the wrapped lines.
      EXPECT_GE(label->get_allocated_height(), height) << locale << ": " << label->get_text();
    }
    // The window is destroyed before the next locale builds its own page.
    window.reset();
  }
}

// A host name pasted ten thousand characters long is told under the field at once and never
// laid out in the views: the dialog keeps its size, Start stays on the form, closing is quiet.
TEST_F(ToolboxPageTest, PortScannerRefusesAHostNameTooLongAtTheField) {
  openPage();
  press("port_scan");
  runLoopUntil([&] { return page->openDialog() != nullptr; });
  auto* dialog = dynamic_cast<PortScannerDialog*>(page->openDialog());
  ASSERT_NE(dialog, nullptr);
  // Waiting for a real allocation gives the height baseline for the check below.
  runLoopUntil([&] { return dialog->get_allocated_height() > 1; });
  const int height = dialog->get_allocated_height();
  control<Gtk::Entry>(*dialog, "port_scanner.host").set_text(std::string(10000, 'x'));
  EXPECT_EQ(label(*dialog, "port_scanner.error"),
            "network_acceleration.port_scanner.errors.host_too_long");
  control<Gtk::Button>(*dialog, "port_scanner.start_scan").clicked();
  // Start leaves the scanner idle while the host is refused.
  EXPECT_FALSE(dialog->scanner().state().scanning);
  runPending();
  EXPECT_LT(dialog->get_allocated_height(), height + 100) << "the notice is one line";
  control<Gtk::Entry>(*dialog, "port_scanner.host").set_text("example.org");
  // A valid host clears the notice.
  EXPECT_EQ(label(*dialog, "port_scanner.error"), "");
  control<Gtk::Button>(*dialog, "port_scanner.close").clicked();
  runLoopUntil([&] { return page->openDialog() == nullptr; });
}

// Two scans in one dialog that find as many ports, not the same ones: the result shows the
// second scan's port, not the first's.
TEST_F(ToolboxPageTest, PortScannerShowsEachScansOwnOpenPorts) {
  // Two listening loopback sockets on distinct ports; each scan below finds exactly one of them.
  LoopbackSocket first(0, true), second(0, true);
  ASSERT_GT(first.port, 0);
  ASSERT_GT(second.port, 0);
  openPage();
  press("port_scan");
  runLoopUntil([&] { return page->openDialog() != nullptr; });
  auto* dialog = dynamic_cast<PortScannerDialog*>(page->openDialog());
  ASSERT_NE(dialog, nullptr);
  // Range mode with start and end equal scans a single port, so each scan reports one open port.
  auto scan = [&](int port) {
    control<Gtk::Entry>(*dialog, "port_scanner.host").set_text("127.0.0.1");
    control<Gtk::CheckButton>(*dialog, "port_scanner.range_mode").set_active(true);
    control<Gtk::Entry>(*dialog, "port_scanner.start_port").set_text(std::to_string(port));
    control<Gtk::Entry>(*dialog, "port_scanner.end_port").set_text(std::to_string(port));
    control<Gtk::Button>(*dialog, "port_scanner.start_scan").clicked();
    runLoopUntil([&] { return dialog->scanner().state().complete; }, std::chrono::seconds(10));
    EXPECT_EQ(label(*dialog, "port_scanner.result_status"),
              "network_acceleration.port_scanner.scan_complete, "
              "network_acceleration.port_scanner.open_ports_found 1");
  };
  // A result row is named after its port; the lookup is null when no such row exists.
  auto rowOf = [&](int port) {
    return ui::findControlWidget(*dialog, "port_scanner.port." + std::to_string(port));
  };
  scan(first.port);
  EXPECT_NE(rowOf(first.port), nullptr);
  // The result view is as tall as its rows: its buttons follow the list, with no gap.
  auto& again = control<Gtk::Button>(*dialog, "port_scanner.scan_again");
  Gtk::Widget* list = ui::findControlWidget(*dialog, "port_scanner.open_ports");
  ASSERT_NE(list, nullptr);
  // The widget two levels above the list is the one whose bottom edge is measured.
  Gtk::Widget* scroller = list->get_parent()->get_parent();
  // Distance from the scroller's bottom to the top of "scan again", in dialog coordinates: a
  // scroller at y 200 with height 60 and a button at y 270 gives 270 - 260 = 10.
  auto gap = [&] {
    int x = 0, againTop = 0, listTop = 0;
    again.translate_coordinates(*dialog, 0, 0, x, againTop);
    scroller->translate_coordinates(*dialog, 0, 0, x, listTop);
    return againTop - (listTop + scroller->get_allocated_height());
  };
  // A timeout is swallowed here, so the expectation below reports the gap that remains.
  try {
    runLoopUntil([&] { return again.get_allocated_height() > 1 && gap() < 40; }, 3s);
  } catch (const LoopTimeout&) {
  }
  EXPECT_LT(gap(), 40) << "px between the list and the buttons";
  // Checked before the second scan: one "portscan" event for one scan.
  EXPECT_EQ(events, std::vector<std::string>{"portscan"});
  control<Gtk::Button>(*dialog, "port_scanner.scan_again").clicked();
  // Scanning again returns to the form with the host kept.
  EXPECT_EQ(control<Gtk::Entry>(*dialog, "port_scanner.host").get_text(), "127.0.0.1");
  scan(second.port);
  EXPECT_NE(rowOf(second.port), nullptr);
  // The first port's row is gone, so the result was rebuilt rather than appended to.
  EXPECT_EQ(rowOf(first.port), nullptr);
  control<Gtk::Button>(*dialog, "port_scanner.close").clicked();
  runLoopUntil([&] { return page->openDialog() == nullptr; });
}

// The longest host name there may be (253 characters, no spaces) wraps: the scanning and
// result views stay as wide as for a short name, their buttons on screen.
TEST_F(ToolboxPageTest, TheLongestHostNameWrapsInsideThePortScanner) {
  LoopbackSocket open(0, true);
  ASSERT_GT(open.port, 0);
  // Every name resolves to loopback, so the 253-character name still scans the open socket.
  HostResolver loopback = [](std::string, CancelToken) -> Task<std::vector<std::string>> {
    co_return std::vector<std::string>{"127.0.0.1"};
  };
  PortScannerDialog dialog(gioLatencyProbe(), loopback, nullptr);
  // The dialog runs on its own here; closing it below ends the wait.
  auto waiting = dialog.showAndWait();
  auto& again = control<Gtk::Button>(dialog, "port_scanner.scan_again");
  auto widthAfterScanning = [&](const std::string& host) {
    control<Gtk::Entry>(dialog, "port_scanner.host").set_text(host);
    control<Gtk::CheckButton>(dialog, "port_scanner.range_mode").set_active(true);
    control<Gtk::Entry>(dialog, "port_scanner.start_port").set_text(std::to_string(open.port));
    control<Gtk::Entry>(dialog, "port_scanner.end_port").set_text(std::to_string(open.port));
    control<Gtk::Button>(dialog, "port_scanner.start_scan").clicked();
    runLoopUntil([&] { return dialog.scanner().state().complete; }, std::chrono::seconds(10));
    try {
      runLoopUntil([&] { return again.get_allocated_height() > 1; }, 3s);
    } catch (const LoopTimeout&) {
    }
    for (int i = 0; i < 20; ++i) runPending();
    int x = 0, y = 0;
    again.translate_coordinates(dialog, 0, 0, x, y);
    // The button's right edge must lie inside the dialog, so it stays on screen.
    EXPECT_LE(x + again.get_allocated_width(), dialog.get_allocated_width()) << host;
    return dialog.get_allocated_width();
  };
  const int shortWidth = widthAfterScanning("127.0.0.1");
  again.clicked();
  const std::string label(63, 'a');
  // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253 characters, with no place to break but the dots.
  const std::string host = label + "." + label + "." + label + "." + std::string(61, 'b');
  ASSERT_EQ(host.size(), 253u);
  EXPECT_LE(widthAfterScanning(host), shortWidth);
  dialog.close(0);
  // Closing ends the wait only once the loop has run it to completion.
  runUntilDone(std::move(waiting));
}

}  // namespace
}  // namespace corvelo
