// The diagnosis dialog opened from the toolbox's card, run against loopback
// stand-ins under the test desktop's display.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fixtures/web_services_standin.h"
#include "lib/screens/toolbox/diagnostics/diagnostic_dialog.h"
#include "lib/screens/toolbox/toolbox_page_view.h"
#include "toolbox_view_test_base.h"

namespace corvelo {
namespace {

// A listener on a loopback address.
class Listener {
 public:
  explicit Listener(const char* address) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &where.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(fd_, 8) != 0)
      throw std::runtime_error("cannot listen on " + std::string(address));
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
  template <typename D>
  D& open(const std::string& card, bool proxyRunning = false) {
    window = std::make_unique<Gtk::Window>();
    page = Gtk::make_managed<ToolboxPageView>(
        ToolboxServices{[proxyRunning] { return proxyRunning; }, nullptr,
                        [this](const std::string& e) { events.push_back(e); }});
    window->add(*page);
    window->show_all();
    control<Gtk::Button>(*page, "toolbox.card." + card).clicked();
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
  control<Gtk::Button>(*page->openDialog(), "diagnostic.close").clicked();
  runLoopUntil([&] { return page->openDialog() == nullptr; });
  Diagnostic::Services services =
      Diagnostic::Services::production([this](const std::string& e) { events.push_back(e); });
  services.hostOf = [](Diagnostic::ServerRecordMap) -> Task<std::string> { co_return "127.0.0.1"; };
  DiagnosticDialog dialog(std::move(services));
  dialog.show_all();
  EXPECT_TRUE(control<Gtk::Button>(dialog, "diagnostic.start").is_visible());
  control<Gtk::Button>(dialog, "diagnostic.start").clicked();
  EXPECT_EQ(label(dialog, "diagnostic.progress"),
            "network_acceleration.diagnostic.in_progress (1 network_acceleration.diagnostic."
            "of_total_steps 4)");
  EXPECT_DOUBLE_EQ(control<Gtk::ProgressBar>(dialog, "diagnostic.progress_bar").get_fraction(),
                   0.25);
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
  EXPECT_EQ(events, std::vector<std::string>{"diagnosis"});
}

}  // namespace
}  // namespace corvelo
