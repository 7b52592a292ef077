// The connection diagnosis on virtual time: the network step against loopback HTTP
// stand-ins, the service and current-server steps with a probe that answers per port, the
// executable check on a temporary folder, and runs that restart or end with their dialog.
#include "lib/screens/toolbox/diagnostics/diagnostic.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "fixtures/config_host_standin.h"
#include "fixtures/web_services_standin.h"
#include "screens/acceleration/acceleration_test_base.h"
#include "ui/app_texts.h"

using namespace std::chrono_literals;

namespace corvelo {
namespace {

// Connects after `delay` on the ports in `open` (with the time they answer in), refuses the
// others at once; records the hosts and ports it was asked for.
class PortProbe : public LatencyProbe {
 public:
  // open maps each port that answers to the time it reports; a port that is not listed counts as
  // refused.
  std::map<int, Duration> open;
  // Holds "host:port" for each request, in the order measure was called.
  std::vector<std::string> asked;
  // The time each measure call waits before it answers, whatever the port.
  Duration delay{40};

  // The limit passed in must be kTcpLimit. Cancellation is checked only after the wait, so a
  // cancelled call still takes delay before returning nullopt.
  Task<std::optional<Duration>> measure(std::string host, int port, Duration limit,
                                        CancelToken cancel) override {
    asked.push_back(host + ":" + std::to_string(port));
    EXPECT_EQ(limit, Diagnostic::kTcpLimit);
    co_await sleep(delay);
    auto it = open.find(port);
    if (cancel.cancelled() || it == open.end()) co_return std::nullopt;
    co_return it->second;
  }
};

// "id,suf,num,nameen,namecn,group,notcp,flag,type,kcptun,shake,port"
std::string record(const std::string& id, int port) {
  // Builds a record in the commented field order: suf "us", num "01", both names "Server <id>",
  // type 1, and the port last.
  return id + ",us,01,Server " + id + ",Server " + id + ",0,0,0,1,0,0," + std::to_string(port);
}

class DiagnosticTest : public testing::AccelerationTestBase {
 protected:
  DiagnosticTest() {
    setString("getipurldefault", web.geoIpUrl());
    std::filesystem::create_directories(dir / "host" / "plugins");
    // Writing "corveln" under host/plugins makes the core check pass by default;
    // CurrentServerAndCoreChecks removes the file.
    std::ofstream(dir / "host" / "plugins" / "corveln") << "core";
  }

  std::unique_ptr<Diagnostic> make() {
    Diagnostic::Services services;
    services.probe = probe;
    // hostOf maps a record to "host-<id>" and throws for the id "bad", so one server's check can
    // fail with the exception's text.
    services.hostOf = [](Diagnostic::ServerRecordMap r) -> Task<std::string> {
      if (r["id"] == "bad") throw std::runtime_error("no host label");
      co_return "host-" + r["id"];
    };
    services.hostFolder = dir / "host";
    services.logEvent = [this](const std::string& e) { events.push_back(e); };
    // The second argument counts every change notification, which
    // AClosedDialogIsNeverUpdatedAndItsRunStops reads.
    return std::make_unique<Diagnostic>(std::move(services), [this] { ++changes; });
  }
  void servers(const std::vector<std::string>& records) {
    std::string list;
    // Records are joined with ';' into corvelsrvlists; an empty vector stores an empty list.
    for (const auto& r : records) list += (list.empty() ? "" : ";") + r;
    setString("corvelsrvlists", list);
  }
  // Runs a whole diagnosis and answers its state.
  Diagnostic::State runOnce() {
    // A fresh Diagnostic per call reads the settings as they stand at that moment.
    auto diagnostic = make();
    diagnostic->start();
    runLoopUntil([&] { return diagnostic->state().done; });
    return diagnostic->state();
  }

  testing::AppTexts texts;
  testing::WebServicesStandin web;
  std::shared_ptr<PortProbe> probe = std::make_shared<PortProbe>();
  std::vector<std::string> events;
  int changes = 0;
};

TEST_F(DiagnosticTest, ServiceStepPassesByTheServersThatConnect) {
  struct Case {
    const char* what;
    std::vector<std::string> records;
    std::set<int> open;
    bool passed;
    std::vector<std::string> asked;  // hosts tested, in order
    std::string message;
  };
  // Each tested server adds a line, "no connection" or "connected in N ms". In the first two cases
  // servers 2 to 4 connect; the step passes only in the first, where a fifth record follows and is
  // left out of the message.
  const Case cases[] = {
      {"a failure, then three connect with more to come",
       {record("1", 9001), record("2", 9002), record("3", 9003), record("4", 9004),
        record("5", 9005)},
       {9002, 9003, 9004, 9005},
       true,
       {"host-1:9001", "host-2:9002", "host-3:9003", "host-4:9004"},
       "Server 1: no connection\nServer 2: connected in 12 ms\nServer 3: connected in 12 ms\n"
       "Server 4: connected in 12 ms"},
      {"a failure and the list ends with the third",
       {record("1", 9001), record("2", 9002), record("3", 9003), record("4", 9004)},
       {9002, 9003, 9004},
       false,
       {"host-1:9001", "host-2:9002", "host-3:9003", "host-4:9004"},
       "Server 1: no connection\nServer 2: connected in 12 ms\nServer 3: connected in 12 ms\n"
       "Server 4: connected in 12 ms"},
      {"none connects",
       {record("1", 9001), record("2", 9002)},
       {},
       false,
       {"host-1:9001", "host-2:9002"},
       "Server 1: no connection\nServer 2: no connection"},
      {"sorted by id as a number, a bad id first, the default port",
       {record("10", 9010), record("2", 9002), record("x", 443)},
       {9010, 9002, 443},
       true,
       {"host-x:443", "host-2:9002", "host-10:9010"},
       "Server x: connected in 12 ms\nServer 2: connected in 12 ms\nServer 10: connected in 12 ms"},
      {"a server without a host name",
       {record("bad", 9001), record("2", 9002)},
       {9001, 9002},
       false,
       {"host-2:9002"},
       "Server bad: check failed: no host label\nServer 2: connected in 12 ms"},
      {"an empty list", {}, {}, false, {}, "No relay servers are known"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    servers(c.records);
    probe->open.clear();
    probe->asked.clear();
    // Every open port answers in 12ms, the time the expected messages show.
    for (int port : c.open) probe->open[port] = 12ms;
    Diagnostic::State state = runOnce();
    const Diagnostic::Step& step = state.steps[Diagnostic::kService];
    EXPECT_EQ(step.passed, c.passed);
    EXPECT_EQ(step.message, c.message);
    // Only the prefix as long as the expected list is compared, because later steps, such as the
    // current-server check, may probe again.
    std::vector<std::string> asked(
        probe->asked.begin(), probe->asked.begin() + std::min(probe->asked.size(), c.asked.size()));
    EXPECT_EQ(asked, c.asked);
  }
}

TEST_F(DiagnosticTest, AConnectCountsByItsOutcomeNotItsDuration) {
  servers({record("1", 9001), record("2", 9002)});
  setString("corvelserver", "2");
  // A connect that reports 0ms still counts, so the outcome, not the time, decides the step.
  probe->open = {{9001, 0ms}, {9002, 0ms}};  // a server next door answers within a millisecond
  Diagnostic::State state = runOnce();
  EXPECT_TRUE(state.steps[Diagnostic::kService].passed);
  EXPECT_EQ(state.steps[Diagnostic::kService].message,
            "Server 1: connected in 0 ms\nServer 2: connected in 0 ms");
  EXPECT_TRUE(state.steps[Diagnostic::kCurrentServer].passed);
  // The current-server message adds "Server " before the server's name, and here the name is
  // itself "Server 2".
  EXPECT_EQ(state.steps[Diagnostic::kCurrentServer].message, "Server Server 2: connected in 0 ms");
}

TEST_F(DiagnosticTest, NetworkStepReportsTheAddressOrTheFailure) {
  testing::ConfigHostStandin host;
  host.answer("/text", {200, "203.0.113.9 from a plain echo", "text/plain"});
  host.answer("/missing", {404, "gone"});
  struct Case {
    std::string url;
    bool passed;
    std::string message;  // its start
  };
  const Case cases[] = {
      {web.geoIpUrl(), true, "Connected; public address 127.0.0.1"},
      {host.baseUrl() + "/text", true, "Connected; public address 203.0.113.9 from a plain echo"},
      {host.baseUrl() + "/missing", false, "No connection (status 404): Bad response"},
      // The client's own words only on the line below the sentence.
      {"http://127.0.0.1:1/geoip", false,
       "No connection (status 0): Connection error: 127.0.0.1 could not be reached. Please check "
       "the network connection.\n"},
      {"ftp://127.0.0.1/geoip", false, "No connection (status 0): "},
  };
  // Only the start of each message is compared, so any text after the expected prefix, such as the
  // client's detail, is ignored.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    setString("getipurldefault", c.url);
    Diagnostic::State state = runOnce();
    EXPECT_EQ(state.steps[Diagnostic::kNetwork].passed, c.passed);
    EXPECT_EQ(state.steps[Diagnostic::kNetwork].message.rfind(c.message, 0), 0u)
        << state.steps[Diagnostic::kNetwork].message;
  }
  auto headers = host.lastHeaders("/missing");
  // The network step's request carries this Accept header; it is checked on the /missing request.
  EXPECT_EQ(headers["accept"], "text/html,application/xhtml+xml,application/xml");
}

TEST_F(DiagnosticTest, CurrentServerAndCoreChecks) {
  servers({record("1", 9001)});
  probe->open = {{9001, 30ms}};
  struct Case {
    const char* currentId;
    bool corePresent;
    std::string serverMessage;
    std::string coreMessage;
  };
  const Case cases[] = {
      {"1", true, "Server Server 1: connected in 30 ms", "The proxy core is in place"},
      {"7", false, "No server is chosen", "The proxy core is missing; reinstall the app"},
  };
  for (const Case& c : cases) {
    setString("corvelserver", c.currentId);
    // The core file stays removed for any later case, since nothing recreates it.
    if (!c.corePresent) std::filesystem::remove(dir / "host" / "plugins" / "corveln");
    Diagnostic::State state = runOnce();
    EXPECT_EQ(state.steps[Diagnostic::kCurrentServer].message, c.serverMessage);
    // The id "7" matches no record, which gives "No server is chosen" and a failed step.
    EXPECT_EQ(state.steps[Diagnostic::kCurrentServer].passed, c.currentId == std::string("1"));
    EXPECT_EQ(state.steps[Diagnostic::kSystemPermission].message, c.coreMessage);
    EXPECT_EQ(state.steps[Diagnostic::kSystemPermission].passed, c.corePresent);
  }
  // Each finished run logs one "diagnosis" event, so two runs give two entries.
  EXPECT_EQ(events, (std::vector<std::string>{"diagnosis", "diagnosis"}));
}

TEST_F(DiagnosticTest, StepsShowOneAfterTheOtherAndARestartHidesTheEarlierRows) {
  servers({record("1", 9001)});
  setString("corvelserver", "1");
  probe->open = {{9001, 5ms}};
  auto diagnostic = make();
  EXPECT_FALSE(diagnostic->state().started);
  diagnostic->start();
  // Right after start, only row 0 is shown and working; later rows appear as their steps begin.
  EXPECT_TRUE(diagnostic->state().running);
  EXPECT_EQ(diagnostic->state().currentStep, 0);
  EXPECT_TRUE(diagnostic->rowShown(0));
  EXPECT_TRUE(diagnostic->rowWorking(0));
  EXPECT_FALSE(diagnostic->rowShown(1));
  runLoopUntil([&] { return diagnostic->state().steps[0].passed; });
  EXPECT_FALSE(diagnostic->rowWorking(0)) << "a passed step shows its mark at once";
  runLoopUntil([&] { return diagnostic->state().done; });
  // The steps are separated by pauses, so a full run takes at least four kPause of virtual time.
  EXPECT_GE(time.elapsed(), 4 * Diagnostic::kPause);
  EXPECT_TRUE(diagnostic->allPassed());
  for (int i = 0; i < Diagnostic::kSteps; ++i) EXPECT_TRUE(diagnostic->rowShown(i));
  // A restart after a finished run clears done, hides every row after the first and empties their
  // messages.
  diagnostic->start();
  EXPECT_FALSE(diagnostic->state().done);
  EXPECT_TRUE(diagnostic->rowShown(0));
  for (int i = 1; i < Diagnostic::kSteps; ++i) {
    EXPECT_FALSE(diagnostic->rowShown(i)) << i;
    EXPECT_EQ(diagnostic->state().steps[i].message, "") << i;
  }
  // A start while the run is in progress is ignored, so only two "diagnosis" events are logged in
  // the end.
  diagnostic->start();  // ignored while running
  runLoopUntil([&] { return diagnostic->state().done; });
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(DiagnosticTest, AClosedDialogIsNeverUpdatedAndItsRunStops) {
  servers({record("1", 9001), record("2", 9002)});
  // A 3s answer time keeps the first probe pending long enough to close the diagnostic during it.
  probe->delay = 3s;
  auto diagnostic = make();
  diagnostic->start();
  runLoopUntil([&] { return probe->asked.size() == 1; });
  int changesAtClose = changes;
  // Destroying the diagnostic mid-run stops it: over the next 20s no change notification arrives,
  // no further probe is asked, and no "diagnosis" event is logged.
  diagnostic.reset();
  runFor(20s);
  EXPECT_EQ(changes, changesAtClose);
  EXPECT_EQ(probe->asked.size(), 1u) << "no further check starts";
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace corvelo
