// The diagnosis and speed-test dialogs opened from the toolbox's cards, run against loopback
// stand-ins under the test desktop's display.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fixtures/web_services_standin.h"
#include "lib/screens/toolbox/diagnostics/diagnostic_dialog.h"
#include "lib/screens/toolbox/speed_test/speed_test_dialog.h"
#include "lib/screens/toolbox/toolbox_page_view.h"
#include "paced_file_server.h"
#include "toolbox_view_test_base.h"

namespace corvelo {
namespace {

// A listener on a loopback address.
class Listener {
 public:
  // Opens a TCP socket and binds it with the port left zero by the value-initialised address, so
  // the kernel picks a free port; a failed bind or listen throws. Nothing ever accepts on the
  // socket, so connections to it wait in the backlog of 8 until the destructor closes it.
  explicit Listener(const char* address) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &where.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(fd_, 8) != 0)
      throw std::runtime_error("cannot listen on " + std::string(address));
    // The port was zero at bind, so the one the kernel chose can only be learnt by reading the
    // bound address back.
    socklen_t size = sizeof where;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&where), &size);
    port_ = ntohs(where.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class ToolDialogsViewTest : public testing::ToolboxViewTest {
 protected:
  // Each call builds a new window and page, so any earlier window, with the page it managed, is
  // destroyed. The services answer the given proxy flag (captured by value), pass null as the
  // second service and record each event. The card is clicked and the loop runs until the page
  // holds a dialog; the dialog must then be a D, or the call throws rather than hand back another
  // dialog.
  template <typename D>
  D& open(const std::string& card, bool proxyRunning = false) {
    window = std::make_unique<Gtk::Window>();
    page = Gtk::make_managed<ToolboxPageView>(
        ToolboxServices{[proxyRunning] { return proxyRunning; }, nullptr,
                        [this](const std::string& e) { events.push_back(e); }});
    window->add(*page);
    window->show_all();
    control<Gtk::Button>(*page, "toolbox.card." + card).clicked();
    // Running the loop, rather than reading the dialog at once, lets the page open it from the
    // main loop.
    runLoopUntil([&] { return page->openDialog() != nullptr; });
    D* dialog = dynamic_cast<D*>(page->openDialog());
    if (!dialog) throw std::runtime_error("the card opened another dialog");
    return *dialog;
  }

  std::unique_ptr<Gtk::Window> window;
  ToolboxPageView* page = nullptr;
  std::vector<std::string> events;
};

TEST_F(ToolDialogsViewTest, DiagnosisShowsItsProgressRowsAndSummary) {
  testing::WebServicesStandin web;
  setString("getipurldefault", web.geoIpUrl());
  Listener relay("127.0.0.1");
  setString("corvelsrvlists", "1,us,1,Relay,Relay,0,1,1,4,0,0," + std::to_string(relay.port()));
  setString("corvelserver", "1");
  // The card opens the diagnosis; the run below names every server 127.0.0.1, as the
  // operator's host names are not for this machine's resolver.
  open<DiagnosticDialog>("diagnostic");
  // The dialog the card opened only proves the card opens it; the run itself is made on a dialog
  // built here, so its host lookup can be replaced.
  control<Gtk::Button>(*page->openDialog(), "diagnostic.close").clicked();
  runLoopUntil([&] { return page->openDialog() == nullptr; });
  Diagnostic::Services services =
      Diagnostic::Services::production([this](const std::string& e) { events.push_back(e); });
  // Every server record resolves to loopback, so the current-server step connects to the Listener,
  // whose port ends the server record set above.
  services.hostOf = [](Diagnostic::ServerRecordMap) -> Task<std::string> { co_return "127.0.0.1"; };
  DiagnosticDialog dialog(std::move(services));
  dialog.show_all();
  EXPECT_TRUE(control<Gtk::Button>(dialog, "diagnostic.start").is_visible());
  control<Gtk::Button>(dialog, "diagnostic.start").clicked();
  // Right after the click the first of 4 steps is running: the label reads step 1 of 4, and the
  // bar shows 1/4 = 0.25. The texts show as their keys.
  EXPECT_EQ(label(dialog, "diagnostic.progress"),
            "network_acceleration.diagnostic.in_progress (1 network_acceleration.diagnostic."
            "of_total_steps 4)");
  EXPECT_DOUBLE_EQ(control<Gtk::ProgressBar>(dialog, "diagnostic.progress_bar").get_fraction(),
                   0.25);
  // While a step works, only rows up to it are shown: row 0 shows its working mark and row 1 is
  // still hidden.
  EXPECT_TRUE(control<Gtk::Widget>(dialog, "diagnostic.row.0.working").get_visible());
  EXPECT_FALSE(control<Gtk::Widget>(dialog, "diagnostic.row.1").get_visible());
  runLoopUntil([&] { return dialog.diagnostic().state().done; });
  for (int i = 0; i < Diagnostic::kSteps; ++i) {
    std::string row = "diagnostic.row." + std::to_string(i);
    EXPECT_TRUE(control<Gtk::Widget>(dialog, row).get_visible()) << row;
    EXPECT_TRUE(control<Gtk::Widget>(dialog, row + ".result").get_visible()) << row;
  }
  for (int step : {Diagnostic::kNetwork, Diagnostic::kService, Diagnostic::kCurrentServer})
    EXPECT_TRUE(dialog.diagnostic().state().steps[step].passed)
        << dialog.diagnostic().state().steps[step].message;
  // The test program's folder holds no proxy core.
  EXPECT_FALSE(dialog.diagnostic().state().steps[Diagnostic::kSystemPermission].passed);
  EXPECT_EQ(label(dialog, "diagnostic.summary"),
            "network_acceleration.diagnostic.problems_detected");
  EXPECT_FALSE(control<Gtk::Widget>(dialog, "diagnostic.progress").get_visible());
  control<Gtk::Button>(dialog, "diagnostic.restart").clicked();
  EXPECT_FALSE(control<Gtk::Widget>(dialog, "diagnostic.row.3").get_visible())
      << "a restart hides the earlier rows";
  // Across the card's dialog and the dialog built here, only one "diagnosis" event is recorded.
  EXPECT_EQ(events, std::vector<std::string>{"diagnosis"});
}

TEST_F(ToolDialogsViewTest, SpeedTestShowsTheRatesAndTheComparison) {
  testing::PacedFileServer server({1024 * 1024, 4 * 1024 * 1024, true});
  setString("speedTestUrl", server.url());
  // The HTTP port setting names the same paced server as the test URL.
  setInt("httpPort", server.port());
  struct Case {
    bool proxyRunning;
    const char* badge;
  };
  // Proxy off first, then on; each case opens a fresh page through open, so the badge reflects
  // that case's flag.
  for (const Case& c : {Case{false, "network_acceleration.speed_test.proxy_disabled"},
                        Case{true, "network_acceleration.speed_test.proxy_enabled"}}) {
    auto& dialog = open<SpeedTestDialog>("speed_test", c.proxyRunning);
    EXPECT_EQ(label(dialog, "speed_test.badge"), c.badge);
    // The URL field is filled from the setting after the dialog opens, so Start is pressed only
    // once it shows the server's URL.
    runLoopUntil([&] { return dialog.urlField().get_text() == server.url(); });
    auto& start = control<Gtk::Button>(dialog, "speed_test.start");
    start.clicked();
    // While testing, Start is disabled and relabelled; the direct row and its stop control show at
    // once.
    EXPECT_FALSE(start.get_sensitive());
    EXPECT_EQ(start.get_label(), "network_acceleration.speed_test.testing");
    EXPECT_TRUE(control<Gtk::Widget>(dialog, "speed_test.direct").get_visible());
    EXPECT_TRUE(control<Gtk::Widget>(dialog, "speed_test.direct.stop").get_visible());
    runLoopUntil([&] { return !dialog.speedTest().state().isTesting; }, std::chrono::seconds(20));
    EXPECT_TRUE(start.get_sensitive());
    EXPECT_TRUE(control<Gtk::Widget>(dialog, "speed_test.results").get_visible());
    std::string rate = label(dialog, "speed_test.direct_speed");
    // The rate ends in " Mbps" and is not zero, so bytes were actually timed from the paced
    // server.
    EXPECT_EQ(rate.substr(rate.size() - 5), " Mbps");
    EXPECT_NE(rate, "0.00 Mbps");
    // The proxied rate and the comparison verdict appear only when the proxy runs.
    EXPECT_EQ(control<Gtk::Widget>(dialog, "speed_test.proxy_speed").is_visible(), c.proxyRunning);
    EXPECT_EQ(control<Gtk::Widget>(dialog, "speed_test.verdict").is_visible(), c.proxyRunning);
    control<Gtk::Button>(dialog, "speed_test.close").clicked();
    runLoopUntil([&] { return page->openDialog() == nullptr; });
  }
  // One "speedtest" event per run, two runs in all.
  EXPECT_EQ(events, (std::vector<std::string>{"speedtest", "speedtest"}));
}

}  // namespace
}  // namespace corvelo
