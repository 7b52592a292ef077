/*
 * Tests the control panel page against a fake proxy control that records each call with its
 * virtual time, so the timing of the opening status query, the speed poll, connects, disconnects
 * and mode or server switches is checked to the millisecond. open() builds a fresh panel over the
 * fixture's tab selection, records emitted events, counts redraws, collects notices and runs
 * initializeApp to its end. openConnected() first makes the fake report a running core and then
 * clears the opening's calls, so later counts cover only the test's own. Tests seed settings and
 * fake answers before opening, advance time with runFor, and reset the panel to check that late
 * answers and signals are ignored.
 */
#include "lib/screens/control_panel/control_panel.h"

#include <gtest/gtest.h>

#include <fstream>

#include <memory>
#include <optional>
#include <vector>

#include "fake_proxy_control.h"
#include "acceleration_test_base.h"

using namespace std::chrono_literals;
using embedding::EncodableMap;
using embedding::EncodableValue;

namespace corvelo {
namespace {

class ControlPanelTest : public testing::AccelerationTestBase {
 protected:
  ControlPanelTest() {
    // The fake's clock is the fixture's virtual time, so timesOf values compare with now().
    proxy = std::make_shared<testing::FakeProxyControl>([this] { return time.elapsed(); });
  }

  // Makes the panel and runs its opening up to its first wait.
  ControlPanel& open() {
    // Events the panel reports, such as "con", "discon", "switchMode" and "switchRule", are kept
    // in order across opens.
    PageServices services{proxy, [this](const std::string& e) { events.push_back(e); }};
    // Replacing the pointer destroys any earlier panel, which is what lets tests open again inside
    // a loop.
    panel = std::make_unique<ControlPanel>(tabs, services);
    // Counts change notifications, so a test can show that a disposed panel never redraws.
    panel->onChanged = [this] { ++redraws; };
    panel->onNotice = [this](const PageNotice& n) { notices.push_back(n); };
    // Returns once initializeApp ends; the timed status query and the speed poll it started keep
    // running under runFor.
    runUntilDone(panel->initializeApp());
    return *panel;
  }
  // Opens with the core running and forgets the opening's calls.
  ControlPanel& openConnected() {
    // A successful stats answer makes the opening's first status call find the core; the network
    // answer keeps the speed poll from then seeing it stopped.
    proxy->statsAnswer = EncodableMap{{"success", true}};
    proxy->networkAnswer = EncodableMap{{"isProxyRunning", true}};
    open();
    // Fails the calling test if these answers did not lead to the connected state.
    EXPECT_EQ(panel->shown(), ControlPanel::Shown::Connected);
    // Drops the opening's calls so counts and controlMethods see only the test's.
    proxy->calls.clear();
    return *panel;
  }
  void run(Task<void> task) { runUntilDone(std::move(task)); }
  Duration now() const { return time.elapsed(); }

  std::shared_ptr<testing::FakeProxyControl> proxy;
  TabSelection tabs;
  std::unique_ptr<ControlPanel> panel;
  std::vector<std::string> events;
  std::vector<PageNotice> notices;
  int redraws = 0;
};

// Without a core: one status call on opening, ten retries every 300 ms from 500 ms, then the reset
// at 3500 ms, 300 ms after the last retry; the speed poll runs every 1600 ms. Opening also stores
// firstRun as false.
TEST_F(ControlPanelTest, OpeningWithoutCoreQueriesTenTimesThenResets) {
  open();
  EXPECT_EQ(panel->currentServer().at("id"), "1");
  EXPECT_TRUE(panel->currentServer().count("domain"));
  EXPECT_TRUE(panel->globalMode()) << "globalMode defaults to true";
  EXPECT_EQ(panel->shown(), ControlPanel::Shown::Disconnected);
  EXPECT_TRUE(panel->speedPollActive());
  EXPECT_FALSE(runUntilDone(AppSetting::getUserBoolConfig("firstRun", true)));
  Duration opened = now();
  runFor(5s);
  std::vector<Duration> expected{opened};
  // Retry i falls at 500 + 300·i ms, so the tenth, i = 9, is at 3200 ms.
  for (int i = 0; i < 10; ++i) expected.push_back(opened + 500ms + i * 300ms);
  EXPECT_EQ(proxy->timesOf("getProxyStats"), expected);
  EXPECT_EQ(proxy->timesOf("checkResetProxyConfig"), std::vector<Duration>{opened + 3500ms});
  EXPECT_EQ(proxy->timesOf("getNetworkStats"),
            (std::vector<Duration>{opened + 1600ms, opened + 3200ms, opened + 4800ms}));
}

// The desktop still names the proxy a previous run stopped (its put-back was refused then and
// still is): the opening's reset says so, as a refused Disconnect does.
TEST_F(ControlPanelTest, APutBackStillRefusedAtTheOpeningIsTold) {
  // The fake's kept state makes the opening's reset report that the desktop kept the proxy
  // setting, shown as a 10 s error.
  proxy->kept = DesktopKept{"refused", "gsettings"};
  open();
  runFor(5s);
  EXPECT_EQ(proxy->count("checkResetProxyConfig"), 1u);
  EXPECT_EQ(panel->shown(), ControlPanel::Shown::Disconnected);
  EXPECT_EQ(notices,
            (std::vector<PageNotice>{{"proxystatus.desktop_kept", 10s, PageNotice::Kind::Error}}));
}

// The opening's reset took away a dead proxy of ours that no record told of: said once.
TEST_F(ControlPanelTest, ADeadProxyOfOursTakenFromTheDesktopIsTold) {
  open();
  // The repair signal gives one 10 s notice, and none after the panel is destroyed.
  proxy->desktopRepaired.emit();
  EXPECT_EQ(notices, (std::vector<PageNotice>{{"proxystatus.desktop_repaired", 10s}}));
  panel.reset();
  proxy->desktopRepaired.emit();
  EXPECT_EQ(notices.size(), 1u) << "a disposed panel is no longer told";
}

// A status call that fails outright leaves the opening to go on as without a core.
TEST_F(ControlPanelTest, OpeningSurvivesAFailingStatusCall) {
  // The status call throws: opening prints the error to stdout and goes on as without a core.
  proxy->statsThrows = true;
  ::testing::internal::CaptureStdout();
  open();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(out.starts_with("Error getting proxy status: no handler")) << out;
  EXPECT_EQ(panel->currentServer().at("id"), "1");
  EXPECT_EQ(panel->shown(), ControlPanel::Shown::Disconnected);
  EXPECT_TRUE(panel->speedPollActive());
  EXPECT_GT(redraws, 0);
  runFor(4s);
  // One opening call plus ten retries within 4 s.
  EXPECT_EQ(proxy->count("getProxyStats"), 11u);
  EXPECT_EQ(proxy->count("checkResetProxyConfig"), 1u) << "the query still ends with the reset";
}

TEST_F(ControlPanelTest, StatusQueryFindingTheCoreShowsConnected) {
  open();
  // The remaining retries fall at 1400, 1700 and so on.
  runFor(1200ms);  // attempts at 500, 800, 1100
  // The answer changes before the 1400 ms retry, so that retry finds the core: 1 + 4 = 5 calls in
  // all, no further retries and no reset.
  proxy->statsAnswer = EncodableMap{{"success", true}};
  runFor(300ms);
  EXPECT_EQ(panel->shown(), ControlPanel::Shown::Connected);
  EXPECT_EQ(panel->runningInfo(), "controlpanelpage.Running_on 127.0.0.1:2022");
  runFor(5s);
  EXPECT_EQ(proxy->count("getProxyStats"), 5u);
  EXPECT_EQ(proxy->count("checkResetProxyConfig"), 0u);
}

// The opening's final reset must not undo a connect the user began during the query.
TEST_F(ControlPanelTest, ResetSkippedOnceAConnectBegan) {
  // A connect at 3 s, which fails, does not stop the query's eleven calls, but the reset due at
  // 3500 ms is skipped.
  open();
  proxy->startAnswer = EncodableMap{{"success", false}};
  runFor(3s);
  run(panel->toggleConnection());
  runFor(2s);
  EXPECT_EQ(proxy->count("getProxyStats"), 11u);
  EXPECT_EQ(proxy->count("checkResetProxyConfig"), 0u);
}

TEST_F(ControlPanelTest, OpeningWithRunningCoreAndNeedRestartReconnectsOnce) {
  // needRestart with a running core gives one checkToReconnect, no stop or connect, and the flag
  // is stored back as false.
  setBool("needRestart", true);
  proxy->statsAnswer = EncodableMap{{"success", true}};
  proxy->networkAnswer = EncodableMap{{"isProxyRunning", true}};
  open();
  runFor(2s);
  EXPECT_EQ(proxy->count("checkToReconnect"), 1u) << "the service restarts it";
  EXPECT_EQ(proxy->count("stopProxy") + proxy->count("connect"), 0u);
  EXPECT_FALSE(runUntilDone(AppSetting::getUserBoolConfig("needRestart", true)));
  EXPECT_EQ(panel->shown(), ControlPanel::Shown::Connected);
}

TEST_F(ControlPanelTest, OpeningWithRunningCoreShowsItsAddress) {
  setBool("enableSharing", true);
  setString("shareHost", "192.168.1.5");
  proxy->statsAnswer = EncodableMap{{"success", true}};
  open();
  EXPECT_EQ(panel->shown(), ControlPanel::Shown::Connected);
  // With sharing on and a share host set, the info adds that host and the default share port 8088.
  EXPECT_EQ(panel->runningInfo(), "controlpanelpage.Running_on 127.0.0.1:2022/192.168.1.5:8088");
  // The opening made no control call besides the status query.
  EXPECT_EQ(proxy->controlMethods(), std::vector<std::string>{"getProxyStats"});
}

TEST_F(ControlPanelTest, RunningInfoNamesTheSharedAddressOnlyWhenOneIsSet) {
  struct Case {
    bool sharing;
    std::string shareHost;
    std::string expected;
  };
  const std::string base = "controlpanelpage.Running_on 10.1.1.1:3128";
  for (const Case& c : std::vector<Case>{{true, "", base},
                                         {true, "x", base},
                                         {false, "192.168.1.5", base},
                                         {true, "192.168.1.5", base + "/192.168.1.5:9000"}}) {
    // Settings are rewritten before each open so every panel reads its case's values. The shared
    // part appears only when sharing is on and the host is an address: "" and "x" are dropped; the
    // proxy command uses the listen host and http port in every case.
    setString("listenHost", "10.1.1.1");
    setInt("httpPort", 3128);
    setInt("sharePort", 9000);
    setBool("enableSharing", c.sharing);
    setString("shareHost", c.shareHost);
    open();
    EXPECT_EQ(runUntilDone(panel->getRunningInfo()), c.expected) << c.shareHost;
    EXPECT_EQ(runUntilDone(panel->proxyCommand()),
              "export https_proxy=http://10.1.1.1:3128 http_proxy=http://10.1.1.1:3128");
  }
}

TEST_F(ControlPanelTest, ProxyCommandWithDefaults) {
  open();
  EXPECT_EQ(runUntilDone(panel->proxyCommand()),
            "export https_proxy=http://127.0.0.1:2022 http_proxy=http://127.0.0.1:2022");
  // Copying the command only raises a 2 s notice.
  panel->proxyCommandCopied();
  EXPECT_EQ(notices.back(), (PageNotice{"controlpanelpage.Proxy_command_copied_to_clipboard", 2s}));
}

TEST_F(ControlPanelTest, ConnectShowsConnectingThenConnected522msLater) {
  open();
  proxy->ipAnswers = {"1.2.3.4"};
  // Before the task runs to its end the panel already shows Connecting, with an empty hint.
  Task<void> toggle = panel->toggleConnection();
  EXPECT_EQ(panel->shown(), ControlPanel::Shown::Connecting);
  EXPECT_EQ(panel->hintText(), "");
  EXPECT_EQ(panel->stateTitleText(), "controlpanelpage.Connecting");
  run(std::move(toggle));
  Duration started = proxy->timesOf("connect").at(0);
  // The support directory's config files are written before the connect call.
  EXPECT_TRUE(std::filesystem::exists(supportDir() / "System.acl")) << "files before the start";
  // The connect call's arguments carry an "id" that holds a string.
  EXPECT_EQ(proxy->calls.back().arguments.find("id")->getIf<std::string>() != nullptr, true);
  // Connected appears exactly 522 ms after the toggle ends: still Connecting at 521 ms, Connected
  // at 522 ms. The IP check comes 10 ms after connect.
  runFor(521ms);
  EXPECT_EQ(panel->shown(), ControlPanel::Shown::Connecting);
  runFor(1ms);
  EXPECT_EQ(panel->shown(), ControlPanel::Shown::Connected);
  EXPECT_EQ(panel->hintText(), "controlpanelpage.Tap_to_disconnect");
  EXPECT_EQ(panel->stateTitleText(), "controlpanelpage.Connected");
  EXPECT_EQ(panel->runningInfo(), "controlpanelpage.Running_on 127.0.0.1:2022");
  EXPECT_EQ(proxy->timesOf("getProxyIP"), std::vector<Duration>{started + 10ms});
  EXPECT_EQ(events, std::vector<std::string>{"con"});
  EXPECT_TRUE(notices.empty());
}

TEST_F(ControlPanelTest, FailedStartsReturnToDisconnected) {
  struct Case {
    const char* name;
    EncodableMap answer;
    std::optional<std::string> thrown;
    std::optional<std::string> notice;
  };
  // A failed start returns to Disconnected; an error text or thrown message becomes a 3 s
  // "Connection failed: " notice, while a bare success false shows none.
  std::vector<Case> cases{
      {"error answer", EncodableMap{{"success", false}, {"error", "port taken"}}, std::nullopt,
       "Connection failed: port taken"},
      {"no error", EncodableMap{{"success", false}}, std::nullopt, std::nullopt},
      {"thrown", EncodableMap{}, "settings unreadable", "Connection failed: settings unreadable"},
  };
  for (const Case& c : cases) {
    open();
    notices.clear();
    proxy->startAnswer = c.answer;
    proxy->startThrows = c.thrown;
    run(panel->toggleConnection());
    runFor(1s);
    EXPECT_EQ(panel->shown(), ControlPanel::Shown::Disconnected) << c.name;
    EXPECT_EQ(panel->hintText(), "controlpanelpage.Tap_to_connect") << c.name;
    if (c.notice) {
      ASSERT_EQ(notices.size(), 1u) << c.name;
      EXPECT_EQ(notices[0], (PageNotice{*c.notice, 3s, PageNotice::Kind::Error})) << c.name;
    } else {
      EXPECT_TRUE(notices.empty()) << c.name;
    }
  }
}

// A reason from the host decides the 8 s notice: portInUse gives port_in_use and coreExited gives
// core_not_started, in place of the generic error text.
TEST_F(ControlPanelTest, AStartTheHostExplainedShowsWhy) {
  struct Case {
    EncodableMap answer;
    std::string notice;
  } cases[] = {
      {EncodableMap{{"success", false}, {"error", "Failed to start proxy"}, {"reason", "portInUse"},
                    {"port", int32_t{2022}}, {"logFile", "/tmp/corvel_logs/corveln.log"}},
       "proxystatus.port_in_use"},
      {EncodableMap{{"success", false}, {"error", "Failed to start proxy"},
                    {"reason", "coreExited"}, {"logFile", "/tmp/corvel_logs/corveln.log"}},
       "proxystatus.core_not_started"},
  };
  for (const auto& c : cases) {
    open();
    notices.clear();
    proxy->startAnswer = c.answer;
    run(panel->toggleConnection());
    EXPECT_EQ(panel->shown(), ControlPanel::Shown::Disconnected);
    ASSERT_EQ(notices.size(), 1u);
    // The tests' translations give the key itself.
    EXPECT_EQ(notices[0], (PageNotice{c.notice, 8s, PageNotice::Kind::Error}));
  }
}

TEST_F(ControlPanelTest, ACoreThatEndedByItselfShowsDisconnectedWithItsMessage) {
  openConnected();
  proxy->networkAnswer = EncodableMap{{"isProxyRunning", false}};
  // A core that gave up by itself: disconnected, running info cleared, a 10 s core_kept_exiting
  // error.
  proxy->coreStopped.emit(ProxyCoreStop{"gaveUp", "/tmp/corvel_logs/corveln.log"});
  EXPECT_EQ(panel->shown(), ControlPanel::Shown::Disconnected);
  EXPECT_EQ(panel->runningInfo(), "");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], (PageNotice{"proxystatus.core_kept_exiting", 10s, PageNotice::Kind::Error}));
  // A disposed panel is no longer told.
  panel.reset();
  proxy->coreStopped.emit(ProxyCoreStop{"exited", ""});
  EXPECT_EQ(notices.size(), 1u);
}

// Start calls take 100 ms; the restart waits 200 ms more, as the service waits for the connect to
// end.
TEST_F(ControlPanelTest, AModeSwitchDuringAConnectReconnectsOnceTheConnectEnds) {
  open();
  proxy->ipAnswers = {"1.2.3.4", "1.2.3.4"};
  proxy->delay = 100ms;  // the start is under way for a while
  // As the service does, the restart waits for the connect to end before it answers.
  proxy->reconnectDelay = 200ms;
  // Spawned so the test can act while the connect is still under way.
  spawn(panel->toggleConnection());
  runFor(50ms);
  ASSERT_EQ(panel->shown(), ControlPanel::Shown::Connecting);
  // Two switches during the connect: no stop, one checkToReconnect after the connect, and the last
  // mode, true, stored.
  run(panel->switchGlobalMode(false));
  run(panel->switchGlobalMode(true));
  EXPECT_EQ(proxy->count("stopProxy"), 0u) << "nothing is stopped in the middle of the start";
  proxy->networkAnswer = EncodableMap{{"isProxyRunning", true}};
  runFor(3s);
  EXPECT_EQ(proxy->count("connect"), 1u);
  EXPECT_EQ(proxy->count("checkToReconnect"), 1u) << "two switches, one restart";
  EXPECT_EQ(panel->shown(), ControlPanel::Shown::Connected);
  EXPECT_TRUE(runUntilDone(AppSetting::getUserBoolConfig("globalMode", false))) << "the last mode";
}

// The user leaves the panel (for the rule editor, say) right after switching the mode during
// a connect: the restart for it is the proxy service's all the same.
TEST_F(ControlPanelTest, AModeSwitchDuringAConnectStillRestartsWhenThePanelIsLeft) {
  open();
  proxy->delay = 100ms;
  spawn(panel->toggleConnection());
  runFor(50ms);
  ASSERT_EQ(panel->shown(), ControlPanel::Shown::Connecting);
  run(panel->switchGlobalMode(false));
  // The panel is destroyed right after the switch; the pending restart still happens.
  panel.reset();
  runFor(3s);
  EXPECT_EQ(proxy->count("connect"), 1u);
  EXPECT_EQ(proxy->count("checkToReconnect"), 1u);
}

// A disconnect whose put-back the desktop did not take: the panel is disconnected and says
// that the desktop still points at the stopped proxy; the host's later word that it put it
// back is told too.
TEST_F(ControlPanelTest, ADisconnectTheDesktopDidNotTakeIsToldAndSoIsItsLaterPutBack) {
  openConnected();
  // A refused put-back on disconnect: Disconnected plus a 10 s desktop_kept error; a later
  // restored signal gives a 4 s notice, and none after disposal.
  proxy->kept = DesktopKept{"refused", "gsettings"};
  run(panel->toggleConnection());
  EXPECT_EQ(panel->shown(), ControlPanel::Shown::Disconnected);
  EXPECT_EQ(notices,
            (std::vector<PageNotice>{{"proxystatus.desktop_kept", 10s, PageNotice::Kind::Error}}));
  proxy->kept.reset();
  proxy->desktopRestored.emit();
  EXPECT_EQ(notices.back(), (PageNotice{"proxystatus.desktop_restored", 4s}));
  panel.reset();
  proxy->desktopRestored.emit();
  EXPECT_EQ(notices.size(), 2u) << "a disposed panel is no longer told";
}

// The core's folder taken by a file: the user reads which folder failed, in words of the
// app's own, with the system's reason below; the library's text never comes first.
TEST_F(ControlPanelTest, AConfigurationThatCannotBeWrittenIsToldInWords) {
  open();
  // A file in place of the support directory makes writing the config fail, so connect is never
  // called.
  std::filesystem::remove_all(supportDir());
  std::ofstream(supportDir()) << "not a folder";
  run(panel->toggleConnection());
  runFor(1s);
  EXPECT_EQ(panel->shown(), ControlPanel::Shown::Disconnected);
  EXPECT_EQ(proxy->count("connect"), 0u);
  ASSERT_EQ(notices.size(), 1u);
  const std::string& text = notices[0].text;
  // Text up to the first line break; with no break, substr keeps the whole text.
  const std::string firstLine = text.substr(0, text.find('\n'));
  EXPECT_TRUE(firstLine.starts_with("Connection failed: readable_errors.")) << text;
  EXPECT_EQ(firstLine.find("filesystem"), std::string::npos) << text;
  EXPECT_NE(text.find('\n'), std::string::npos) << "the system's reason follows: " << text;
}

// A listen host with a line break would add directives to the core's configuration: the
// writer refuses it and the connect fails with the reason.
TEST_F(ControlPanelTest, ListenHostWithLineBreakFailsTheConnect) {
  // The newline would carry a second directive into the config; the writer refuses it before any
  // connect call.
  setString("listenHost", "127.0.0.1\nconfdir /etc");
  open();
  run(panel->toggleConnection());
  EXPECT_EQ(panel->shown(), ControlPanel::Shown::Disconnected);
  EXPECT_EQ(proxy->count("connect"), 0u);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].text.starts_with("Connection failed: ")) << notices[0].text;
  EXPECT_EQ(notices[0].kind, PageNotice::Kind::Error);
}

TEST_F(ControlPanelTest, DisconnectFollowsTheStopAnswer) {
  openConnected();
  // A refused stop keeps the panel Connected; both presses still emit "discon".
  proxy->stopAnswer = false;
  run(panel->toggleConnection());
  EXPECT_EQ(panel->shown(), ControlPanel::Shown::Connected) << "a failed stop stays connected";
  proxy->stopAnswer = true;
  run(panel->toggleConnection());
  EXPECT_EQ(panel->shown(), ControlPanel::Shown::Disconnected);
  EXPECT_EQ(proxy->controlMethods(), (std::vector<std::string>{"stopProxy", "stopProxy"}));
  EXPECT_EQ(events, (std::vector<std::string>{"discon", "discon"}));
}

TEST_F(ControlPanelTest, NoServerAsksForOne) {
  // An unknown stored server id leaves no current server; the picker preselects "1", and a connect
  // press gives a 2 s notice and no connect.
  setString("corvelserver", "no-such-id");
  open();
  EXPECT_TRUE(panel->currentServer().empty());
  EXPECT_EQ(panel->serverSubtitle(), "controlpanelpage.Select_a_server_first");
  EXPECT_EQ(panel->pickerSelectedId(), "1");
  EXPECT_TRUE(panel->speedPollActive()) << "the rest of the opening still runs";
  run(panel->toggleConnection());
  EXPECT_EQ(notices, (std::vector<PageNotice>{{"controlpanelpage.Select_a_server_first", 2s}}));
  EXPECT_EQ(panel->shown(), ControlPanel::Shown::Disconnected);
  EXPECT_EQ(proxy->count("connect"), 0u);
}

TEST_F(ControlPanelTest, ProxyIpTest) {
  struct Case {
    const char* name;
    std::deque<std::string> answers;
    size_t requests;
    bool warned;
    bool pressAgain = false;
  };
  // The IP check after a connect: an empty answer is asked once more, a second empty or a
  // three-character answer warns for 10 s, and a press while the second request is pending stops
  // the warning. The panel stays Connected in every case.
  std::vector<Case> cases{
      {"two empty answers", {"", ""}, 2, true},
      {"three characters", {"1.2"}, 1, true},
      {"an address", {"1.2.3.4"}, 1, false},
      {"empty then an address", {"", "1.2.3.4"}, 2, false},
      {"pressed again meanwhile", {"", ""}, 2, false, true},
  };
  for (const Case& c : cases) {
    open();
    proxy->calls.clear();
    notices.clear();
    proxy->ipAnswers = c.answers;
    // Answers take 600 ms, so they arrive after the 522 ms step to Connected.
    proxy->ipDelay = 600ms;  // the answer comes once the panel shows connected
    proxy->networkAnswer = EncodableMap{{"isProxyRunning", true}};
    run(panel->toggleConnection());
    if (c.pressAgain) {
      runFor(1000ms);  // connected, the second IP request pending
      // The stop fails, so the press leaves the panel connected.
      proxy->stopAnswer = false;
      run(panel->toggleConnection());
    }
    runFor(3s);
    EXPECT_EQ(proxy->count("getProxyIP"), c.requests) << c.name;
    // Warned only if the last notice is the unavailability warning with its 10 s duration.
    bool warned = !notices.empty() &&
                  notices.back() ==
                      PageNotice{"controlpanelpage.The_current_server_appears_to_be_unavailable", 10s};
    EXPECT_EQ(warned, c.warned) << c.name;
    EXPECT_EQ(panel->shown(), ControlPanel::Shown::Connected) << c.name;
  }
}

TEST_F(ControlPanelTest, ModeSwitch) {
  open();
  run(panel->switchGlobalMode(false));
  EXPECT_FALSE(panel->globalMode());
  EXPECT_EQ(panel->modeDescription(), "controlpanelpage.Smart_mode_description");
  EXPECT_EQ(panel->rulesDescription(), "controlpanelpage.Rules_smart_mode_description");
  // The mode is stored after a virtual millisecond; while disconnected, only stored.
  runFor(1ms);
  EXPECT_FALSE(runUntilDone(AppSetting::getUserBoolConfig("globalMode", true)));
  EXPECT_EQ(proxy->count("stopProxy") + proxy->count("connect"), 0u) << "disconnected: only stored";

  openConnected();
  proxy->ipAnswers = {"1.2.3.4"};
  proxy->reconnectDelay = 600ms;
  // While connected the switch stores the mode first, then shows Connecting with no running info
  // until the service's 600 ms restart ends.
  spawn(panel->switchGlobalMode(true));
  runFor(100ms);
  EXPECT_EQ(panel->shown(), ControlPanel::Shown::Connecting) << "while the service restarts it";
  EXPECT_EQ(panel->runningInfo(), "");
  EXPECT_TRUE(runUntilDone(AppSetting::getUserBoolConfig("globalMode", false)))
      << "stored before the restart that builds the files from it";
  runFor(2s);
  EXPECT_EQ(proxy->controlMethods(), (std::vector<std::string>{"checkToReconnect", "getProxyIP"}));
  EXPECT_EQ(panel->shown(), ControlPanel::Shown::Connected);
  // The first "switchMode" comes from the disconnected switch earlier in this test, since events
  // is never cleared.
  EXPECT_EQ(events, (std::vector<std::string>{"switchMode", "switchMode", "con"}));

  // A restart that fails says why, as a connect does.
  proxy->reconnectAnswer =
      EncodableMap{{"success", false}, {"reason", "portInUse"}, {"port", int32_t{2022}}};
  // The core is gone after that restart, as the speed poll and the status then say.
  proxy->statsAnswer = EncodableMap{{"success", false}};
  proxy->networkAnswer = EncodableMap{{"isProxyRunning", false}};
  notices.clear();
  // The failing restart plus the core reported gone leave Disconnected with one error notice.
  run(panel->switchGlobalMode(false));
  runFor(1s);
  EXPECT_EQ(panel->shown(), ControlPanel::Shown::Disconnected);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, PageNotice::Kind::Error);
}

TEST_F(ControlPanelTest, ServerChoice) {
  open();
  panel->showServerPicker();
  EXPECT_TRUE(panel->pickerShown());
  // nullopt means back: it only hides the picker.
  run(panel->serverPicked(std::nullopt));
  EXPECT_FALSE(panel->pickerShown()) << "back hides the picker";

  panel->showServerPicker();
  run(panel->serverPicked(ControlPanel::ServerRecordMap{{"id", "1"}}));
  EXPECT_FALSE(panel->pickerShown());
  EXPECT_EQ(panel->currentServer().at("id"), "1");

  // Picking "3" loads the full record, stores the id within 1 s and, while disconnected, does not
  // connect.
  run(panel->serverPicked(ControlPanel::ServerRecordMap{{"id", "3"}}));
  EXPECT_EQ(panel->currentServer().at("id"), "3");
  EXPECT_TRUE(panel->currentServer().count("domain")) << "the full record";
  runFor(1s);
  EXPECT_EQ(getString("corvelserver"), "3");
  EXPECT_EQ(proxy->count("connect"), 0u) << "disconnected: stored without connecting";

  openConnected();
  // While connected, a pick stores the id before one checkToReconnect restarts with it.
  run(panel->serverPicked(ControlPanel::ServerRecordMap{{"id", "4"}}));
  runFor(2s);
  EXPECT_EQ(proxy->count("checkToReconnect"), 1u);
  EXPECT_EQ(getString("corvelserver"), "4") << "stored before the restart reads it";
  EXPECT_EQ(panel->shown(), ControlPanel::Shown::Connected);
}

TEST_F(ControlPanelTest, RulesTileSelectsTheRuleEditor) {
  open();
  int notified = -1;
  tabs.addListener([&](int index) { notified = index; });
  // Selects the rule editor tab, notifies tab listeners and emits "switchRule".
  panel->openRuleEditor();
  EXPECT_EQ(tabs.selected(), TabSelection::kRuleEditor);
  EXPECT_EQ(notified, TabSelection::kRuleEditor);
  EXPECT_EQ(events, std::vector<std::string>{"switchRule"});
}

TEST_F(ControlPanelTest, FormatSpeed) {
  struct Case {
    double x;
    const char* shown;
  };
  // Each unit step divides by 1024 with one decimal: 1536·1024 = 1572864 gives 1.5 MB/s, and
  // 1048575 gives 1023.999 KB/s, shown as 1024.0 KB/s.
  for (const Case& c : std::vector<Case>{{0, "0.0 B/s"},
                                         {1023.9, "1023.9 B/s"},
                                         {1024, "1.0 KB/s"},
                                         {1048575, "1024.0 KB/s"},
                                         {1048576, "1.0 MB/s"},
                                         {1536 * 1024, "1.5 MB/s"},
                                         {1073741824, "1.0 GB/s"},
                                         {5.0 * 1073741824, "5.0 GB/s"}})
    EXPECT_EQ(ControlPanel::formatSpeed(c.x), c.shown) << c.x;
}

TEST_F(ControlPanelTest, SpeedPoll) {
  open();
  // Before the first poll the text is "0 KB/s".
  EXPECT_EQ(panel->uploadText(), "0 KB/s");
  // The first poll at 1600 ms accepts both an integer and a double speed, and a true running flag
  // sets Connected.
  proxy->networkAnswer = EncodableMap{{"uploadSpeed", int32_t{2048}},
                                      {"downloadSpeed", 1048576.0},
                                      {"isProxyRunning", true}};
  runFor(1600ms);
  EXPECT_EQ(panel->uploadText(), "2.0 KB/s");
  EXPECT_EQ(panel->downloadText(), "1.0 MB/s");
  EXPECT_EQ(panel->shown(), ControlPanel::Shown::Connected) << "the poll saw the core running";
  EXPECT_EQ(panel->runningInfo(), "controlpanelpage.Running_on 127.0.0.1:2022");

  // A value of the wrong type: one line, the texts stay.
  proxy->networkAnswer = EncodableMap{{"uploadSpeed", "fast"}, {"isProxyRunning", false}};
  ::testing::internal::CaptureStdout();
  // A value of the wrong type prints one line and leaves the texts and the state as they were.
  runFor(1600ms);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(out.starts_with("Error updating speed: ")) << out;
  EXPECT_EQ(panel->uploadText(), "2.0 KB/s");
  EXPECT_EQ(panel->shown(), ControlPanel::Shown::Connected);

  // A failed call answers a map without the flag: disconnected at the next tick.
  proxy->networkAnswer = EncodableMap{{"success", false}};
  // A map without the running flag means Disconnected at the next tick, with speeds shown as "0.0
  // B/s".
  runFor(1600ms);
  EXPECT_EQ(panel->shown(), ControlPanel::Shown::Disconnected);
  EXPECT_EQ(panel->uploadText(), "0.0 B/s");
}

TEST_F(ControlPanelTest, SlowPollsDoNotWaitForEachOther) {
  open();
  // Each call takes 4 s, yet calls start at 1600 and 3200 ms: a tick never waits for the last
  // answer.
  proxy->delay = 4s;
  runFor(3300ms);
  EXPECT_EQ(proxy->timesOf("getNetworkStats").size(), 2u);
}

TEST_F(ControlPanelTest, DisposalStopsThePollAndLateAnswersChangeNothing) {
  open();
  // The poll at 1600 ms is still pending at 1700 ms when the panel goes; its answer at 2600 ms
  // causes no redraw, and no further poll starts.
  proxy->delay = 1s;
  runFor(1700ms);  // one poll pending
  int before = redraws;
  panel.reset();
  runFor(10s);
  EXPECT_EQ(proxy->count("getNetworkStats"), 1u);
  EXPECT_EQ(redraws, before);
}

}  // namespace
}  // namespace corvelo
