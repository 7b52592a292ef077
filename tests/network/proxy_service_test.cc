/*
 * Drives the ProxyService singleton against a real embedding engine, with a MethodChannel on the
 * host side whose handler records each call with its virtual time and answers from a per-method
 * table. A method with an entry in held_ gets its reply parked, so a test can answer later and act
 * while a start is in flight. The service reaches settings, the support folder and the account
 * through NetworkTestBase. Tests check the arguments built from them, how each host reply maps to
 * the returned map, the running flag and signals, reconnect ordering and coalescing, calls the
 * host starts, and restarts that ControlPanel asks for.
 */
#include "lib/services/proxy_service.h"

#include <gtest/gtest.h>

#include <tuple>

#include <algorithm>
#include <functional>
#include <map>

#include "embedding/app_messenger.h"
#include "embedding/engine.h"
#include "embedding/method_channel.h"
#include "lib/core/async/timer.h"
#include "lib/core/secret_store.h"
#include "lib/screens/acceleration/proxy_control.h"
#include "lib/screens/acceleration/tab_selection.h"
#include "lib/screens/control_panel/control_panel.h"
#include "network_test_base.h"

using namespace std::chrono_literals;
using embedding::EncodableMap;
using embedding::EncodableValue;

namespace corvelo {
namespace {

// One call as the fake host received it.
struct HostCall {
  std::string method;
  EncodableValue arguments;
  // Elapsed virtual time when the call arrived, so tests can measure the gap between calls.
  Duration at;
};

// What the fake host answers for a method.
struct HostAnswer {
  // A default HostAnswer is a success with a null value; that is what any method without an entry
  // receives.
  enum Kind { Success, Error, NotImplemented } kind = Success;
  EncodableValue value;
  std::string code;
  std::string message;
};

// A recording stand-in for the host's plugin on a real engine: bytes cross the channel both
// ways, as with the real plugin.
class ProxyServiceTest : public testing::NetworkTestBase {
 protected:
  // The engine provides both messengers: the service talks through app_ and host_ answers on the
  // engine's side.
  ProxyServiceTest()
      : engine_(embedding::Project("/nonexistent/libapplogic.so", "/nonexistent")),
        app_(engine_.appMessengerApi()),
        host_(engine_.messenger(), "corvel.proxy") {
    // The singleton survives between tests, so it is reset before the hooks below are installed on
    // it.
    ProxyService::resetForTesting();
    service().setMessenger(&app_);
    service().setTrayMenuRebuilder([this] { ++trayRebuilds_; });
    // A fixed password lets the sharing cases check sharePass without a secret store.
    service().setSharePasswordReader([]() -> Task<std::string> { co_return "s3cret"; });
    host_.setMethodCallHandler(
        [this](const embedding::MethodCall& call, std::unique_ptr<embedding::MethodResult> result) {
          // Recording comes first, so calls that are held or that fail are still counted.
          calls_.push_back({call.method, call.arguments, time.elapsed()});
          if (onCall_) onCall_(call);
          // The reply object is kept, so the call stays open until the test answers it.
          if (held_.count(call.method)) {
            held_[call.method].push_back(std::move(result));
            return;
          }
          auto it = answers_.find(call.method);
          HostAnswer answer = it == answers_.end() ? HostAnswer{} : it->second;
          if (answer.kind == HostAnswer::Error)
            result->error(answer.code, answer.message);
          else if (answer.kind == HostAnswer::NotImplemented)
            result->notImplemented();
          else
            result->success(answer.value);
        });
  }
  ~ProxyServiceTest() override { ProxyService::resetForTesting(); }

  ProxyService& service() { return ProxyService::instance(); }
  void answer(const std::string& method, EncodableValue value) {
    answers_[method] = HostAnswer{HostAnswer::Success, std::move(value), "", ""};
  }
  void fail(const std::string& method, std::string code, std::string message) {
    answers_[method] = HostAnswer{HostAnswer::Error, {}, std::move(code), std::move(message)};
  }
  // A bad index or arguments that are not a map fail the test but still return a reference to a
  // static empty map, so callers need no checks.
  const EncodableMap& sentMap(size_t i = 0) {
    EXPECT_LT(i, calls_.size());
    static const EncodableMap empty;
    if (i >= calls_.size()) return empty;
    const auto* map = calls_[i].arguments.getIf<EncodableMap>();
    EXPECT_NE(map, nullptr) << calls_[i].method;
    return map ? *map : empty;
  }
  static EncodableValue at(const EncodableMap& map, const char* key) {
    const EncodableValue* v = map.find(key);
    // A missing key becomes the string "<absent>", which differs from any value a test expects and
    // shows plainly in a failure message.
    return v ? *v : EncodableValue("<absent>");
  }
  // The current server as a map, in the shape startProxy takes.
  EncodableMap record() {
    auto server = runUntilDone(ServerCoreManager::getCurrentServer());
    return ProxyService::recordToMap(server);
  }
  void setRunning() {
    // A successful stats reply is what sets the running flag, and clearing calls_ makes the next
    // call index 0.
    answer("getProxyStats", EncodableMap{{"success", true}});
    runUntilDone(service().getProxyStats());
    ASSERT_TRUE(service().isRunning());
    calls_.clear();
  }

  embedding::Engine engine_;
  embedding::AppMessenger app_;
  embedding::MethodChannel host_;
  std::vector<HostCall> calls_;
  std::map<std::string, HostAnswer> answers_;
  // Runs inside the handler before any answer, for tests that check state at the moment of a call.
  std::function<void(const embedding::MethodCall&)> onCall_;
  // Calls of these methods wait for the test to answer them.
  std::map<std::string, std::vector<std::unique_ptr<embedding::MethodResult>>> held_;
  int trayRebuilds_ = 0;

  size_t count(const std::string& method) const {
    return std::count_if(calls_.begin(), calls_.end(),
                         [&](const HostCall& call) { return call.method == method; });
  }
};

TEST_F(ProxyServiceTest, StartWithDefaultSettings) {
  answer("startProxy", EncodableMap{{"success", true},
                                    {"remotePort", int32_t{1088}},
                                    {"httpPort", int32_t{2022}},
                                    {"localHost", "127.0.0.1"}});
  bool pacExistedAtCall = false;
  // Runs when the host receives the call, so it shows the PAC file was written before startProxy
  // was sent.
  onCall_ = [&](const embedding::MethodCall&) {
    pacExistedAtCall = std::filesystem::exists(supportDir() / "auto.pac");
  };
  EncodableMap answer = runUntilDone(service().startProxy(record()));
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].method, "startProxy");
  const EncodableMap& sent = sentMap();
  EXPECT_EQ(at(sent, "id"), EncodableValue("1"));
  EXPECT_EQ(at(sent, "port"), EncodableValue("443"));
  EXPECT_EQ(at(sent, "type"), EncodableValue("4"));
  EXPECT_TRUE(at(sent, "domain").getIf<std::string>());
  EXPECT_EQ(at(sent, "usepac"), EncodableValue(int32_t{1}));
  EXPECT_EQ(at(sent, "listenHost"), EncodableValue("127.0.0.1"));
  EXPECT_EQ(at(sent, "httpPort"), EncodableValue(int32_t{2022}));
  EXPECT_EQ(at(sent, "socksPort"), EncodableValue(int32_t{1088}));
  EXPECT_EQ(at(sent, "enableSharing"), EncodableValue(false));
  EXPECT_EQ(at(sent, "shareHost"), EncodableValue(""));
  EXPECT_EQ(at(sent, "httpCfgPath"), EncodableValue((supportDir() / "defCfg.conf").string()));
  EXPECT_EQ(at(sent, "pacFilePath"), EncodableValue((supportDir() / "auto.pac").string()));
  ASSERT_TRUE(sent.find("userid"));
  // The key is present, unlike the sharing keys below.
  EXPECT_TRUE(sent.find("userid")->isNull()) << "signed out: no value";
  for (const char* absent : {"sharePort", "requireAuth", "shareUser", "sharePass"})
    EXPECT_FALSE(sent.find(absent)) << absent;
  EXPECT_TRUE(pacExistedAtCall);
  EXPECT_EQ(at(answer, "success"), EncodableValue(true));
  // The host's four-key answer comes back whole.
  EXPECT_EQ(answer.size(), 4u);
  EXPECT_TRUE(service().isRunning());
  EXPECT_EQ(trayRebuilds_, 1);
}

TEST_F(ProxyServiceTest, ConditionalKeys) {
  struct Case {
    bool usePac, sharing, requireAuth;
    std::vector<std::string> present, absent;
  };
  // Each case turns on one more level: the PAC path follows usePac, sharePort and requireAuth
  // follow sharing, and the share user and password follow requireAuth.
  const Case cases[] = {
      {false,
       false,
       false,
       {},
       {"pacFilePath", "sharePort", "requireAuth", "shareUser", "sharePass"}},
      {true, true, false, {"pacFilePath", "sharePort", "requireAuth"}, {"shareUser", "sharePass"}},
      {true, true, true, {"sharePort", "requireAuth", "shareUser", "sharePass"}, {}},
  };
  for (const Case& c : cases) {
    // Removing the PAC file first lets the existence check below reflect this start alone.
    std::filesystem::remove(supportDir() / "auto.pac");
    setBool("usePac", c.usePac);
    setBool("enableSharing", c.sharing);
    setBool("requireAuth", c.requireAuth);
    setString("shareHost", "192.168.1.7");
    setInt("sharePort", 9090);
    setString("shareUser", "me");
    // Clearing calls_ makes this start's arguments sentMap(0).
    calls_.clear();
    // The record still holds every conditional key from an earlier start.
    EncodableMap old = record();
    for (const char* key : {"pacFilePath", "sharePort", "requireAuth", "shareUser", "sharePass"})
      old.set(key, "stale");
    runUntilDone(service().startProxy(old));
    const EncodableMap& sent = sentMap();
    for (const auto& key : c.present) EXPECT_TRUE(sent.find(key.c_str())) << key;
    for (const auto& key : c.absent) EXPECT_FALSE(sent.find(key.c_str())) << key;
    EXPECT_EQ(at(sent, "usepac"), EncodableValue(int32_t{c.usePac ? 1 : 0}));
    EXPECT_EQ(std::filesystem::exists(supportDir() / "auto.pac"), c.usePac);
    // The share host is sent as empty text when sharing is off, though the setting holds an
    // address.
    EXPECT_EQ(at(sent, "shareHost"), EncodableValue(c.sharing ? "192.168.1.7" : ""));
    if (c.sharing) {
      EXPECT_EQ(at(sent, "sharePort"), EncodableValue(int32_t{9090}));
      EXPECT_EQ(at(sent, "requireAuth"), EncodableValue(c.requireAuth));
    }
    if (c.requireAuth) {
      EXPECT_EQ(at(sent, "shareUser"), EncodableValue("me"));
      EXPECT_EQ(at(sent, "sharePass"), EncodableValue("s3cret"));
    }
  }
}

TEST_F(ProxyServiceTest, SharePasswordFromTheSecretStore) {
  auto secrets = std::make_shared<MemorySecretStore>();
  setDefaultSecretStore(secrets);
  setString("sharePass", "legacy-plain");
  // With nothing in the secret store, the plain setting is read.
  EXPECT_EQ(runUntilDone(ProxyService::readStoredSharePassword()), "legacy-plain");
  runUntilDone(secrets->store("sharePass", "Share password", "kept"));
  // Once the store has an entry it wins over the plain setting.
  EXPECT_EQ(runUntilDone(ProxyService::readStoredSharePassword()), "kept");
  // With no reader set, startProxy falls back to the stored password.
  service().setSharePasswordReader({});
  setBool("enableSharing", true);
  setBool("requireAuth", true);
  runUntilDone(service().startProxy(record()));
  EXPECT_EQ(at(sentMap(), "sharePass"), EncodableValue("kept"));
  // The default store is global, so it is cleared for later tests.
  setDefaultSecretStore(nullptr);
}

TEST_F(ProxyServiceTest, SignedInUserIdAndPortsFromSettings) {
  signedIn("user-42");
  setInt("httpPort", 3128);
  setString("socksPort", "1090");  // text from the remote configuration
  runUntilDone(service().startProxy(record()));
  const EncodableMap& sent = sentMap();
  EXPECT_EQ(at(sent, "userid"), EncodableValue("user-42"));
  EXPECT_EQ(at(sent, "httpPort"), EncodableValue(int32_t{3128}));
  // The text "1090" is sent as an int32.
  EXPECT_EQ(at(sent, "socksPort"), EncodableValue(int32_t{1090}));
  std::ifstream pac(supportDir() / "auto.pac");
  std::string text((std::istreambuf_iterator<char>(pac)), {});
  // The PAC file is written with the same HTTP port.
  EXPECT_NE(text.find("PROXY 127.0.0.1:3128"), std::string::npos);
}

TEST_F(ProxyServiceTest, StartAnswers) {
  struct Case {
    std::function<void()> arrange;
    bool running;
    int rebuilds;
    EncodableMap expected;
    std::string printed;
  };
  std::vector<Case> cases;
  // A map from the host comes back unchanged and a null reply becomes success false; both count as
  // answers, so the tray is rebuilt once. A channel error adds error and code, prints a line and
  // rebuilds nothing, and an empty message becomes "Unknown error".
  cases.push_back({[&] {
                     answer("startProxy", EncodableMap{{"success", false}, {"error", "no core"}});
                   },
                   false, 1, EncodableMap{{"success", false}, {"error", "no core"}}, ""});
  cases.push_back({[&] { answer("startProxy", EncodableValue()); }, false, 1,
                   EncodableMap{{"success", false}}, ""});
  cases.push_back({[&] { fail("startProxy", "START", "core failed"); }, false, 0,
                   EncodableMap{{"success", false}, {"error", "core failed"}, {"code", "START"}},
                   "Failed to start proxy: core failed\n"});
  cases.push_back({[&] { fail("startProxy", "START", ""); }, false, 0,
                   EncodableMap{{"success", false}, {"error", "Unknown error"}, {"code", "START"}},
                   "Failed to start proxy: Unknown error\n"});
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each case starts from a running proxy, so a false flag afterwards shows the failed start
    // cleared it.
    setRunning();
    trayRebuilds_ = 0;
    cases[i].arrange();
    ::testing::internal::CaptureStdout();
    EncodableMap got = runUntilDone(service().startProxy(record()));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), cases[i].printed) << i;
    EXPECT_EQ(got, cases[i].expected) << i << ": " << toDebugString(got);
    EXPECT_EQ(service().isRunning(), cases[i].running) << i;
    EXPECT_EQ(trayRebuilds_, cases[i].rebuilds) << i;
  }
}

TEST_F(ProxyServiceTest, StartWithoutHandlerOrWithAWrongAnswer) {
  setRunning();
  // A reply that is not a map takes the unexpected-error path: a two-key map with an error text,
  // and the flag cleared.
  answer("startProxy", true);
  ::testing::internal::CaptureStdout();
  EncodableMap got = runUntilDone(service().startProxy(record()));
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(printed.starts_with("Unexpected error starting proxy: ")) << printed;
  EXPECT_EQ(at(got, "success"), EncodableValue(false));
  EXPECT_TRUE(at(got, "error").getIf<std::string>());
  EXPECT_EQ(got.size(), 2u);
  EXPECT_FALSE(service().isRunning());

  // Removing the handler leads to the same printed error and a false success.
  host_.setMethodCallHandler(nullptr);
  ::testing::internal::CaptureStdout();
  got = runUntilDone(service().startProxy(record()));
  EXPECT_TRUE(
      ::testing::internal::GetCapturedStdout().starts_with("Unexpected error starting proxy: "));
  EXPECT_EQ(at(got, "success"), EncodableValue(false));
}

TEST_F(ProxyServiceTest, StopAndStatus) {
  setRunning();
  answer("stopProxy", false);
  EXPECT_FALSE(runUntilDone(service().stopProxy()));
  EXPECT_TRUE(service().isRunning()) << "stopping failed";
  // stopProxy sends an empty map as its arguments.
  EXPECT_EQ(sentMap(), EncodableMap{});
  EXPECT_EQ(trayRebuilds_, 1);

  fail("stopProxy", "E", "busy");
  ::testing::internal::CaptureStdout();
  // A channel error also reports failure and keeps the flag, and the tray count does not move.
  EXPECT_FALSE(runUntilDone(service().stopProxy()));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed to stop proxy: busy\n");
  EXPECT_TRUE(service().isRunning());
  EXPECT_EQ(trayRebuilds_, 1);

  answer("stopProxy", EncodableValue());
  EXPECT_TRUE(runUntilDone(service().stopProxy())) << "a missing answer counts as stopped";
  EXPECT_FALSE(service().isRunning());

  answer("getProxyStats", EncodableMap{{"success", true}});
  runUntilDone(service().getProxyStats());
  // A successful stats reply sets the flag again after the stop cleared it.
  EXPECT_TRUE(service().isRunning());
  answer("getProxyStats", EncodableMap{{"success", false}});
  EXPECT_EQ(runUntilDone(service().getProxyStats()), (EncodableMap{{"success", false}}));
  EXPECT_TRUE(service().isRunning()) << "a false success leaves the flag";
  // An empty error message is replaced, as for startProxy.
  fail("getProxyStats", "X", "");
  EXPECT_EQ(runUntilDone(service().getProxyStats()),
            (EncodableMap{{"success", false}, {"error", "Unknown error"}, {"code", "X"}}));
  EXPECT_TRUE(service().isRunning());
  EXPECT_TRUE(calls_.back().arguments.isNull()) << "sent without arguments";
}

TEST_F(ProxyServiceTest, OtherMethods) {
  answer("getNetworkStats", EncodableValue());
  // A null reply becomes success false, as for the stats call.
  EXPECT_EQ(runUntilDone(service().getNetworkStats()), (EncodableMap{{"success", false}}));
  answer("getNetworkStats", EncodableMap{{"success", true}, {"uploadSpeed", 5.0}});
  EXPECT_EQ(at(runUntilDone(service().getNetworkStats()), "uploadSpeed"), EncodableValue(5.0));
  fail("getNetworkStats", "N", "down");
  EXPECT_EQ(runUntilDone(service().getNetworkStats()),
            (EncodableMap{{"success", false}, {"error", "down"}, {"code", "N"}}));

  setRunning();
  // true reads as reset and a null reply as not reset; an error below also gives false.
  for (auto [value, expected] :
       {std::pair{EncodableValue(true), true}, std::pair{EncodableValue(), false}}) {
    answer("checkResetProxyConfig", value);
    EXPECT_EQ(runUntilDone(service().checkResetProxyConfig()), expected);
  }
  fail("checkResetProxyConfig", "R", "x");
  EXPECT_FALSE(runUntilDone(service().checkResetProxyConfig()));
  EXPECT_TRUE(service().isRunning()) << "the reset does not change the flag";
  // The ports the proxy is set to, so that the host takes away a dead proxy of ours that no
  // record tells of.
  EXPECT_EQ(sentMap(0), (EncodableMap{{"httpPort", int32_t{2022}}, {"socksPort", int32_t{1088}}}));
  int repaired = 0;
  sigc::connection repairedConnection = service().desktopRepaired().connect([&] { ++repaired; });
  // The signal needs a map with desktopRepaired true.
  answer("checkResetProxyConfig", EncodableMap{{"success", true}, {"desktopRepaired", true}});
  EXPECT_TRUE(runUntilDone(service().checkResetProxyConfig()));
  EXPECT_EQ(repaired, 1);
  answer("checkResetProxyConfig", EncodableValue(true));
  EXPECT_TRUE(runUntilDone(service().checkResetProxyConfig()));
  EXPECT_EQ(repaired, 1) << "told only when the host says it took one away";
  repairedConnection.disconnect();

  answer("getDNSList", EncodableValue());
  // In both failure shapes dnsEntries is present as empty text.
  EXPECT_EQ(runUntilDone(service().getDNSList()),
            (EncodableMap{{"success", false}, {"dnsEntries", ""}}));
  fail("getDNSList", "D", "no");
  EXPECT_EQ(runUntilDone(service().getDNSList()),
            (EncodableMap{{"success", false}, {"error", "no"}, {"code", "D"}, {"dnsEntries", ""}}));
  answer("getDNSList", EncodableMap{{"success", true}, {"dnsEntries", "1.1.1.1\n8.8.8.8"}});
  EXPECT_EQ(at(runUntilDone(service().getDNSList()), "dnsEntries"),
            EncodableValue("1.1.1.1\n8.8.8.8"));

  calls_.clear();
  EncodableMap options{{"deviceName", "Box - Corvelo"},
                       {"sharePath", "/srv"},
                       {"serverPort", "8200"},
                       {"deviceId", "abc"},
                       {"languageIsCN", false}};
  answer("startDLNAServer", EncodableValue());
  // The options go to the host unchanged, and a null reply counts as started while an error does
  // not.
  EXPECT_TRUE(runUntilDone(service().startShareServer(options)).started);
  EXPECT_EQ(sentMap(0), options);
  fail("startDLNAServer", "M", "x");
  EXPECT_FALSE(runUntilDone(service().startShareServer(options)).started);
  // The host names the program it could not find and where it looked.
  answer("startDLNAServer", EncodableMap{{"success", false},
                                         {"missingProgram", "minidlnad"},
                                         {"searchedFolders", "/usr/bin, /usr/sbin"}});
  // A refusal's fields are copied into the result for the caller to show.
  ShareServerStart refused = runUntilDone(service().startShareServer(options));
  EXPECT_FALSE(refused.started);
  EXPECT_EQ(refused.missingProgram, "minidlnad");
  EXPECT_EQ(refused.searchedFolders, "/usr/bin, /usr/sbin");
  // A taken port or a folder that is gone: the reason with what it is about.
  answer("startDLNAServer",
         EncodableMap{{"success", false}, {"reason", "portInUse"}, {"port", int32_t{8200}}});
  refused = runUntilDone(service().startShareServer(options));
  EXPECT_EQ(std::tuple(refused.started, refused.reason, refused.port),
            std::tuple(false, std::string("portInUse"), 8200));
  answer("startDLNAServer",
         EncodableMap{{"success", false}, {"reason", "folderMissing"}, {"sharePath", "/srv"}});
  refused = runUntilDone(service().startShareServer(options));
  EXPECT_EQ(std::tuple(refused.reason, refused.folder), std::tuple("folderMissing", "/srv"));
  answer("stopDLNAServer", EncodableValue());
  EXPECT_TRUE(runUntilDone(service().stopShareServer()));
  fail("stopDLNAServer", "M", "x");
  EXPECT_FALSE(runUntilDone(service().stopShareServer()));
  answer("getDLNAServerStatus", EncodableValue());
  // Unlike the other queries, a channel error here yields just success false, with no error or
  // code.
  EXPECT_EQ(runUntilDone(service().getShareServerStatus()), (EncodableMap{{"success", false}}));
  fail("getDLNAServerStatus", "M", "x");
  EXPECT_EQ(runUntilDone(service().getShareServerStatus()), (EncodableMap{{"success", false}}));
  EXPECT_TRUE(service().isRunning()) << "media calls leave the proxy flag alone";
}

TEST_F(ProxyServiceTest, ReconnectOnlyWhenRunning) {
  runUntilDone(service().checkToReconnect());
  // Nothing runs, so no call goes out and the config file is not written.
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(std::filesystem::exists(supportDir() / "defCfg.conf"));

  setRunning();
  setInt("httpPort", 3129);
  answer("stopProxy", true);
  answer("startProxy", EncodableMap{{"success", true}});
  // The start can come after checkToReconnect returns, so the loop waits for both calls.
  runUntilDone(service().checkToReconnect());
  runLoopUntil([&] { return calls_.size() >= 2; });
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].method, "stopProxy");
  EXPECT_EQ(calls_[1].method, "startProxy");
  // At least half a second of virtual time separates the stop from the start.
  EXPECT_GE(calls_[1].at - calls_[0].at, 500ms);
  EXPECT_EQ(at(sentMap(1), "httpPort"), EncodableValue(int32_t{3129}));
  EXPECT_EQ(at(sentMap(1), "id"), EncodableValue("1"));
  // The config file carries the new port.
  EXPECT_NE(supportFile("defCfg.conf").find("listen-address 127.0.0.1:3129\n"), std::string::npos);
  // The flag is set once the start's answer has been handled.
  runLoopUntil([&] { return service().isRunning(); });
}

TEST_F(ProxyServiceTest, CurrentServerConfigRewritesTheFiles) {
  setString("corvelserver", "25");
  // Reading the server config also writes defCfg.conf and System.acl into the support folder.
  auto server = runUntilDone(service().getCurrentServerConfig());
  EXPECT_EQ(server["id"], "25");
  EXPECT_TRUE(std::filesystem::exists(supportDir() / "defCfg.conf"));
  EXPECT_TRUE(std::filesystem::exists(supportDir() / "System.acl"));

  // A line break in listenHost makes the call fail; it prints the error and returns an empty map.
  setString("listenHost", "bad\nhost");
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(runUntilDone(service().getCurrentServerConfig()).empty());
  EXPECT_TRUE(::testing::internal::GetCapturedStdout().starts_with(
      "Error getting current server config: "));
  setString("listenHost", "127.0.0.1");
  // An id with no matching server also yields an empty map.
  setString("corvelserver", "99");
  EXPECT_TRUE(runUntilDone(service().getCurrentServerConfig()).empty());
}

}  // namespace
}  // namespace corvelo

namespace corvelo {
namespace {

// Waits the given time on the test's clock, so runUntilDone(pause(...)) gives queued work that
// long to finish.
Task<void> pause(Duration duration) {
  co_await sleep(duration);
}

TEST_F(ProxyServiceTest, ChangesDuringAReconnectAreAppliedByOneMoreRound) {
  // With two or three changes made while a restart's start is held, exactly one extra round
  // follows: two stops and two starts, the second with the last port.
  for (int changes : {2, 3}) {
    calls_.clear();
    held_.clear();
    setRunning();
    answer("stopProxy", true);
    // Creating the entry, even empty, makes the handler hold every startProxy.
    held_["startProxy"];
    spawn(service().checkToReconnect());
    // Waits until the handler holds the restart's start.
    runLoopUntil([&] { return count("startProxy") == 1; });
    // The rule editor's switches go off one after the other while that start runs.
    for (int change = 1; change <= changes; ++change) {
      setInt("httpPort", 4000 + change);
      // Each of these requests arrives while the first round is still running.
      spawn(service().checkToReconnect());
    }
    // Releasing the first start lets the single follow-up round begin.
    held_["startProxy"].front()->success(EncodableMap{{"success", true}});
    runLoopUntil([&] { return count("startProxy") == 2; });
    held_["startProxy"].back()->success(EncodableMap{{"success", true}});
    // Five seconds leave room for any further round, so the counts below show there was none.
    runUntilDone(pause(std::chrono::seconds(5)));
    EXPECT_EQ(count("stopProxy"), 2u) << changes << " changes need one more restart";
    ASSERT_EQ(count("startProxy"), 2u);
    const int last = 4000 + changes;
    // The last call recorded is the second start.
    EXPECT_EQ(at(sentMap(calls_.size() - 1), "httpPort"), EncodableValue(int32_t{last}));
    EXPECT_NE(supportFile("defCfg.conf").find("listen-address 127.0.0.1:" + std::to_string(last)),
              std::string::npos);
    EXPECT_TRUE(service().isRunning());
  }
}

TEST_F(ProxyServiceTest, AChangeDuringAConnectReconnectsOnceTheProxyIsUp) {
  for (bool startSucceeds : {true, false}) {
    calls_.clear();
    held_.clear();
    held_["startProxy"];
    // The start is spawned, not awaited, so the test can act while the host holds it.
    spawn(service().startProxy(record()));
    runLoopUntil([&] { return count("startProxy") == 1; });
    // The proxy is not running yet, but the start may have read the files already.
    setInt("httpPort", 4100);
    spawn(service().checkToReconnect());
    // The held reply is taken out and held_ cleared, so the restart's own start is answered from
    // answers_.
    auto first = std::move(held_["startProxy"].front());
    held_.clear();
    answer("stopProxy", true);
    answer("startProxy", EncodableMap{{"success", true}});
    // The reconnect asked for during the start runs only if that start succeeded.
    first->success(EncodableMap{{"success", startSucceeds}});
    runUntilDone(pause(std::chrono::seconds(5)));
    std::vector<std::string> methods;
    for (const auto& call : calls_) methods.push_back(call.method);
    if (startSucceeds) {
      EXPECT_EQ(methods, (std::vector<std::string>{"startProxy", "stopProxy", "startProxy"}));
      // sentMap(2) is the restart's start, sent with the port set during the first start.
      EXPECT_EQ(at(sentMap(2), "httpPort"), EncodableValue(int32_t{4100}));
    } else {
      EXPECT_EQ(methods, (std::vector<std::string>{"startProxy"})) << "nothing runs to restart";
    }
  }
}

TEST_F(ProxyServiceTest, TheHostsWordThatTheCoreStoppedEndsTheRunningProxy) {
  setRunning();
  std::vector<ProxyCoreStop> told;
  sigc::connection connection = service().coreStopped().connect(
      [&](const ProxyCoreStop& stop) { told.push_back(stop); });
  bool answered = false;
  // The call goes from the host side to the service, the reverse of the other tests.
  host_.invokeMethod("proxyCoreStopped",
                     EncodableMap{{"reason", "gaveUp"}, {"logFile", "/tmp/corvel_logs/corveln.log"}},
                     [&](embedding::MethodResponse response) {
                       // Only a success reply counts as answered.
                       answered = std::holds_alternative<embedding::MethodSuccess>(response);
                     });
  runLoopUntil([&] { return answered; });
  EXPECT_FALSE(service().isRunning()) << "the AI chat no longer routes through it";
  EXPECT_EQ(trayRebuilds_, 1);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].reason, "gaveUp");
  EXPECT_EQ(told[0].logFile, "/tmp/corvel_logs/corveln.log");
  // A reconnect asked for now finds nothing running.
  runUntilDone(service().checkToReconnect());
  // No call at all: the flag was already cleared by the host's call.
  EXPECT_TRUE(calls_.empty());
  connection.disconnect();
}

// The control panel asks the service for the restart that a change needs; the restart goes
// on when the user leaves the panel at once (for the rule editor, say), and a start that fails
// is given to every request it took up.
TEST_F(ProxyServiceTest, AChangeInTheControlPanelRestartsTheProxyAfterThePanelHasGone) {
  // One change switches global mode off, the other picks server 4; each needs a restart.
  const std::function<Task<void>(ControlPanel&)> changes[] = {
      [](ControlPanel& panel) { return panel.switchGlobalMode(false); },
      [](ControlPanel& panel) {
        return panel.serverPicked(ControlPanel::ServerRecordMap{{"id", "4"}});
      },
  };
  for (const auto& change : changes) {
    answer("getProxyStats", EncodableMap{{"success", true}});
    // These replies let initializeApp see a running proxy.
    answer("getNetworkStats", EncodableMap{{"isProxyRunning", true}});
    answer("stopProxy", true);
    answer("startProxy", EncodableMap{{"success", true}});
    TabSelection tabs;
    auto panel = std::make_unique<ControlPanel>(tabs, PageServices{serviceProxyControl(), {}});
    runUntilDone(panel->initializeApp());
    ASSERT_TRUE(panel->running());
    calls_.clear();
    spawn(change(*panel));
    // A short pause lets the change reach the service before the panel is destroyed.
    runUntilDone(pause(100ms));
    panel.reset();
    // Three seconds cover the restart that goes on without the panel.
    runUntilDone(pause(3s));
    std::vector<std::string> methods;
    for (const auto& call : calls_) methods.push_back(call.method);
    EXPECT_EQ(methods, (std::vector<std::string>{"stopProxy", "startProxy"}));
    EXPECT_TRUE(service().isRunning());
  }
  // The mode change from the first round is still in the config after the second round.
  EXPECT_NE(supportFile("defCfg.conf").find("global-mode 0"), std::string::npos);
  // The second round's start carries the picked server.
  EXPECT_EQ(at(sentMap(1), "id"), EncodableValue("4"));
}

// A mode switched while the panel's connect is under way: the service restarts the proxy in
// the new mode once the connect has ended, also when the user has left the panel by then.
TEST_F(ProxyServiceTest, AModeSwitchedDuringAConnectIsAppliedAfterThePanelHasGone) {
  // A failed stats reply leaves the panel disconnected, so toggleConnection starts the proxy.
  answer("getProxyStats", EncodableMap{{"success", false}});
  answer("stopProxy", true);
  TabSelection tabs;
  auto panel = std::make_unique<ControlPanel>(tabs, PageServices{serviceProxyControl(), {}});
  runUntilDone(panel->initializeApp());
  calls_.clear();
  held_["startProxy"];
  spawn(panel->toggleConnection());
  runLoopUntil([&] { return count("startProxy") == 1; });
  // The mode switch arrives while that start is held.
  spawn(panel->switchGlobalMode(false));
  runUntilDone(pause(100ms));
  panel.reset();
  auto connect = std::move(held_["startProxy"].front());
  held_.clear();
  answer("startProxy", EncodableMap{{"success", true}});
  connect->success(EncodableMap{{"success", true}});
  // Five seconds let the restart for the new mode run.
  runUntilDone(pause(5s));
  std::vector<std::string> methods;
  for (const auto& call : calls_) {
    // Stats polls are left out; only the proxy calls matter here.
    if (call.method != "getProxyStats" && call.method != "getNetworkStats")
      methods.push_back(call.method);
  }
  EXPECT_EQ(methods, (std::vector<std::string>{"startProxy", "stopProxy", "startProxy"}));
  EXPECT_NE(supportFile("defCfg.conf").find("global-mode 0"), std::string::npos);
  EXPECT_TRUE(service().isRunning());
}

// The host could not put the desktop back: the service keeps that word (a stop that worked all
// the same, a reset that did not, the core's own end) until the host tells it that a later try
// held.
TEST_F(ProxyServiceTest, ADesktopTheHostCouldNotPutBackIsKeptUntilItSaysItIsBack) {
  // The reply in which the host says it could not restore the desktop, with the failure and the
  // tool it used.
  const EncodableMap keptAnswer{{"success", true},
                                {"desktopRestored", false},
                                {"desktopFailure", "timedOut"},
                                {"desktopTool", "gsettings"}};
  const DesktopKept kept{"timedOut", "gsettings"};
  // Sends a call from the host side and runs the loop until the service answers with success.
  auto hostCall = [&](const std::string& method, EncodableMap arguments) {
    bool answered = false;
    host_.invokeMethod(method, std::move(arguments), [&](embedding::MethodResponse response) {
      answered = std::holds_alternative<embedding::MethodSuccess>(response);
    });
    runLoopUntil([&] { return answered; });
    EXPECT_TRUE(answered) << method;
  };
  int restored = 0;
  sigc::connection restoredConnection = service().desktopRestored().connect([&] { ++restored; });
  std::vector<ProxyCoreStop> stops;
  sigc::connection stoppedConnection =
      service().coreStopped().connect([&](const ProxyCoreStop& stop) { stops.push_back(stop); });

  setRunning();
  answer("stopProxy", keptAnswer);
  EXPECT_TRUE(runUntilDone(service().stopProxy())) << "the proxy is stopped all the same";
  EXPECT_FALSE(service().isRunning());
  EXPECT_EQ(service().desktopKept(), std::optional<DesktopKept>(kept));
  answer("checkResetProxyConfig", keptAnswer);
  EXPECT_FALSE(runUntilDone(service().checkResetProxyConfig()))
      << "the desktop is not the user's yet";
  // The host's word that the desktop is back clears the kept state and fires desktopRestored.
  hostCall("desktopProxyRestored", EncodableMap{});
  EXPECT_EQ(restored, 1);
  EXPECT_EQ(service().desktopKept(), std::nullopt);
  answer("checkResetProxyConfig", true);
  EXPECT_TRUE(runUntilDone(service().checkResetProxyConfig()));

  setRunning();
  EncodableMap ended = keptAnswer;
  ended.erase("success");
  // The core-stopped call carries the same desktop fields, which end up both in the emitted stop
  // and in the service.
  ended.set("reason", "gaveUp");
  ended.set("logFile", "/tmp/corvel_logs/corveln.log");
  hostCall("proxyCoreStopped", ended);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].desktopKept, std::optional<DesktopKept>(kept));
  EXPECT_EQ(service().desktopKept(), std::optional<DesktopKept>(kept));
  // A start that works points the desktop at the proxy again.
  answer("startProxy", EncodableMap{{"success", true}});
  runUntilDone(service().startProxy(record()));
  EXPECT_EQ(service().desktopKept(), std::nullopt);

  // The exit's stop tells the host that the exit has begun.
  calls_.clear();
  answer("stopProxy", true);
  EXPECT_TRUE(runUntilDone(service().stopProxyForExit()));
  // The exit stop sends atExit, where the plain stop sends an empty map.
  EXPECT_EQ(sentMap(), (EncodableMap{{"atExit", true}}));
  restoredConnection.disconnect();
  stoppedConnection.disconnect();
}

TEST_F(ProxyServiceTest, EveryRequestTakenUpByARestartGetsItsAnswer) {
  setRunning();
  answer("stopProxy", true);
  // The refusal the second start replies with.
  const EncodableMap taken{{"success", false}, {"reason", "portInUse"}, {"port", int32_t{2022}}};
  held_["startProxy"];
  std::vector<std::optional<EncodableMap>> answers;
  // Collects what each reconnect request returns.
  auto ask = [&]() -> Task<void> { answers.push_back(co_await service().checkToReconnect()); };
  spawn(ask());
  runLoopUntil([&] { return count("startProxy") == 1; });
  // These two arrive while the first start is held and are taken up by the second round.
  spawn(ask());
  spawn(ask());
  held_["startProxy"].front()->success(EncodableMap{{"success", true}});
  runLoopUntil([&] { return count("startProxy") == 2; });
  held_["startProxy"].back()->success(taken);
  runUntilDone(pause(std::chrono::seconds(2)));
  ASSERT_EQ(answers.size(), 3u);
  // All three, including the one whose own round's start succeeded, get the second start's
  // refusal.
  for (const auto& answer : answers) EXPECT_EQ(answer, std::optional<EncodableMap>(taken));
  // The refused start also leaves the flag cleared.
  EXPECT_FALSE(service().isRunning());
  // Nothing runs now: nothing to restart, and no answer.
  EXPECT_EQ(runUntilDone(service().checkToReconnect()), std::nullopt);
}

}  // namespace
}  // namespace corvelo
