// The proxy core's and the media server's handlers through the "corvel.proxy" channel, with
// the stand-in child at plugins/corveln and plugins/corvelu of a temporary host folder and
// recording stand-ins of the desktop's proxy tools on the search path.
#include <glib.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "corvelo_build_paths.h"
#include "corvelo_test_programs.h"
#include "embedding/binary_messenger.h"
#include "embedding/method_channel.h"
#include "embedding/plugin_registry.h"
#include "embedding/standard_codec.h"
#include "fixtures/as_ordinary_user.h"
#include "fixtures/direct_messenger.h"
#include "fixtures/httplib_build.h"
#include "fixtures/private_network.h"
#include "fixtures/temp_dir.h"
#include "process_test_support.h"
#include "runner/corvel_log_folder.h"
#include "runner/corvel_proxy_plugin.h"
#include "runner/desktop_proxy_setting.h"
#include "runner/leftover_record.h"
#include "runner/process_monitor.h"
#include "tests/tools/dlna_browse.h"

using embedding::EncodableMap;
using embedding::EncodableValue;
using process_test::readFile;
using process_test::records;
using process_test::waitUntil;

// Reaches into a CorvelProxyPlugin so each test can point it at its own host folder, shorten its
// waits and bounds, and send its outgoing calls to a messenger of the test's choice.
class CorvelProxyPluginTestPeer {
 public:
  static void placeIn(CorvelProxyPlugin& plugin, const std::filesystem::path& hostFolder) {
    // Executables are looked for below the given host folder, in plugins; the plugin's own PAC
    // file goes in mydata.
    plugin.proxyPath = (hostFolder / "plugins" / "corveln").string();
    plugin.dlnaPath = (hostFolder / "plugins" / "corvelu").string();
    plugin.pacFilePath = (hostFolder / "mydata" / "auto.pac").string();
  }
  // Empty paths differ from paths with nothing at them; the missing-core test expects both to give
  // the same failure answer.
  static void clearPaths(CorvelProxyPlugin& plugin) {
    plugin.proxyPath.clear();
    plugin.dlnaPath.clear();
  }
  static void setMediaDaemon(CorvelProxyPlugin& plugin, const std::string& name) {
    // The name of the media server's daemon, looked up on the search path before a start; with a
    // name nothing carries, the start reports where it looked.
    plugin.mediaDaemon = name;
  }
  static void boundShutdown(CorvelProxyPlugin& plugin, std::chrono::milliseconds bound) {
    // Bounds how long the plugin's exit may spend putting the desktop back.
    plugin.shutdownBound = bound;
  }
  static void retryPutBackAfter(CorvelProxyPlugin& plugin, std::chrono::milliseconds delay) {
    // Both retry delays are set under the plugin's retryMutex, so a retry of a refused put-back
    // starts after the given delay.
    std::lock_guard lock(plugin.retryMutex);
    plugin.firstRetryDelay = plugin.nextRetryDelay = delay;
  }
  static ProcessMonitor* proxyMonitor(CorvelProxyPlugin& plugin) {
    return plugin.proxyMonitor.get();
  }
  // The plugin's own calls go to `messenger`; restarts follow at once.
  static std::unique_ptr<embedding::Plugin> sendEventsTo(CorvelProxyPlugin& plugin,
                                                          embedding::BinaryMessenger& messenger) {
    plugin.proxyRestartDelay = 0;
    // Tests keep the returned object in a local for as long as they expect events.
    return CorvelProxyPlugin::makeEventSender(messenger, plugin);
  }
};

using Peer = CorvelProxyPluginTestPeer;

// The search path of an ordinary user's session on Debian: no /usr/sbin, no /sbin.
constexpr const char* kOrdinaryPath = "/usr/local/bin:/usr/bin:/bin";

namespace {

// Delivers messages synchronously to the handler of their channel, and calls the plugin.
class LoopbackMessenger : public corvelo::testing::DirectMessenger {
 public:
  // Calls a method and returns the value of its success answer; fails the test otherwise.
  EncodableValue call(const std::string& method, const EncodableValue& arguments = EncodableMap{}) {
    // The answer may come at once or later from the plugin's worker. So the callback stores the
    // reply, and the main loop runs until it has arrived.
    std::vector<uint8_t> replyBytes;
    bool replied = false;
    send("corvel.proxy",
         embedding::StandardMethodCodec::encodeMethodCall(embedding::MethodCall{method, arguments}),
         [&](std::vector<uint8_t> bytes) {
           replyBytes = std::move(bytes);
           replied = true;
         });
    EXPECT_TRUE(runMainLoopUntil([&] { return replied; })) << method;
    auto response = embedding::StandardMethodCodec::decodeResponse(replyBytes);
    // An error or not-implemented answer leaves `success` null; the call then returns an empty
    // value, so the caller's comparison fails too.
    auto* success = std::get_if<embedding::MethodSuccess>(&response);
    EXPECT_NE(success, nullptr) << method << " was not answered with success";
    return success ? success->value : EncodableValue();
  }
};

// The log lines of a set's or reset's reads of every key it writes.
std::string gnomeReadLines() {
  std::string lines;
  for (const auto& key : desktop_proxy::gnomeKeys()) {
    auto [schema, name] = desktop_proxy::gnomeSchemaAndKey(key);
    lines += "gsettings [get] [" + schema + "] [" + name + "]\n";
  }
  return lines;
}

// The map startProxy and getProxyStats answer with; remotePort carries the SOCKS port. Before any
// start the ports read 1088 and 2022.
EncodableMap statusMap(bool success, int32_t remote, int32_t http, const std::string& host) {
  return EncodableMap{
      {"success", success}, {"remotePort", remote}, {"httpPort", http}, {"localHost", host}};
}

class PluginHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The start token key comes from the repository's deployment file, and the children's logs go
    // to this test's folder.
    process_test::useRepositoryDeployment();
    setCorvelLogFolder((dir / "logs").string());
    // Recording stand-ins of the desktop's proxy tools, so no real setting is touched.
    const auto tools = dir / "tools";
    std::filesystem::create_directories(tools);
    // gsettings keeps the proxy mode it was given (in GVariant text, as the real one prints it).
    const std::string mode = (dir / "mode.txt").string();
    std::ofstream(mode) << "'none'\n";
    std::filesystem::create_directories(dir / "gsettings");
    for (const char* tool : {"gsettings", "dconf"}) {
      const auto path = tools / tool;
      std::ofstream(path) << "#!/bin/sh\n"
                          << "line=$(basename \"$0\")\n"
                          << "for a in \"$@\"; do line=\"$line [$a]\"; done\n"
                          << "echo \"$line\" >> '" << (dir / "tools.log").string() << "'\n"
                          // A desktop that hangs, or that refuses writes with status 0.
                          << "[ -f '" << (dir / "hang").string() << "' ] && exec /bin/sleep 30\n"
                          << "[ \"$1\" = set ] && [ -f '" << (dir / "refuse").string()
                          << "' ] && exit 0\n"
                          << "[ \"${0##*/}\" = gsettings ] || exit 0\n"
                          << "f='" << (dir / "gsettings").string() << "'/\"$2 $3\"\n"
                          << "[ \"$2 $3\" = 'org.gnome.system.proxy mode' ] && f='" << mode
                          << "'\n"
                          << "if [ \"$1\" = get ] && [ -f \"$f\" ]; then cat \"$f\"; fi\n"
                          // Printed back as GVariant text, as the real one does.
                          << "v=$4; case \"$v\" in \\'*|true|false) ;; ''|*[!0-9]*) v=\"'$v'\";; esac\n"
                          << "if [ \"$1\" = set ]; then echo \"$v\" > \"$f\"; fi\n";
      std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (tools.string() + ":" + savedPath).c_str(), 1);
    // Names the desktop whose tools the log lines below expect.
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);

    std::filesystem::create_directories(dir / "host" / "plugins");
    // A fresh plugin for each test, aimed at this test's host folder before the channel can reach
    // it.
    plugin = std::make_unique<CorvelProxyPlugin>();
    Peer::placeIn(*plugin, dir / "host");
    channel = std::make_unique<embedding::MethodChannel>(messenger, "corvel.proxy");
    // Every call on the channel goes to the plugin's asynchronous handler together with its result
    // object, which the plugin answers when it is done.
    channel->setMethodCallHandler(
        [this](const embedding::MethodCall& call, std::unique_ptr<embedding::MethodResult> result) {
          plugin->HandleMethodCallAsync(call, std::move(result));
        });
  }
  void TearDown() override {
    if (!channel) return;  // skipped before the set-up
    // The handler is removed first, so no call reaches the plugin while it is being destroyed.
    channel->setMethodCallHandler(nullptr);
    plugin.reset();
    setenv("PATH", savedPath.c_str(), 1);
    setCorvelLogFolder("");
  }

  std::filesystem::path plugins() const { return dir / "host" / "plugins"; }
  void placeStandIn(const std::string& name, const std::string& mode = "wait") {
    process_test::placeChild(plugins(), name);
    std::ofstream(plugins() / "mode.txt") << mode << "\n";
  }
  std::string toolsLog() const { return readFile(dir / "tools.log"); }
  // The proxy mode the gsettings stand-in holds.
  std::string desktopMode() const { return readFile(dir / "mode.txt"); }

  // Declared first, so it is destroyed last, after the channel and the plugin that use its files.
  corvelo::testing::TempDir dir;
  std::string savedPath;
  LoopbackMessenger messenger;
  std::unique_ptr<CorvelProxyPlugin> plugin;
  std::unique_ptr<embedding::MethodChannel> channel;
};

// A manual-mode start (usepac 0) on HTTP port 3033 and SOCKS port 1090 for user u42; the relay
// port is given as a string.
const EncodableMap kStartMap{{"type", 2},
                             {"domain", "relay.test"},
                             {"port", "443"},
                             {"usepac", 0},
                             {"listenHost", "127.0.0.1"},
                             {"httpPort", 3033},
                             {"socksPort", 1090},
                             {"httpCfgPath", "/cfg/defCfg.conf"},
                             {"userid", "u42"},
                             {"shareHost", ""},
                             {"enableSharing", false}};

}  // namespace

TEST_F(PluginHandlersTest, StartStatusStopAndResetOfTheProxyCore) {
  placeStandIn("corveln");
  // Before any start the answer holds the stored ports, 1088 and 2022, and no success.
  EXPECT_EQ(messenger.call("getProxyStats"),
            EncodableValue(statusMap(false, 1088, 2022, "127.0.0.1")));

  const auto before = std::chrono::steady_clock::now();
  // The answer's remotePort and httpPort become the asked SOCKS and HTTP ports, 1090 and 3033.
  EXPECT_EQ(messenger.call("startProxy", kStartMap),
            EncodableValue(statusMap(true, 1090, 3033, "127.0.0.1")));
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500))
      << "the answer comes after the start check";

  const auto started = records(plugins());
  ASSERT_EQ(started.size(), 1u);
  const std::vector<std::string> expected{
      plugins().string(), "fds=0",        "corveln",     "--type",        "2",
      "--host",           "relay.test",   "--host-port", "443",           "--local",
      "127.0.0.1",        "--local-port", "1090",        "--httpcfgfile", "/cfg/defCfg.conf",
      "--http-port",      "3033",         "--userid",    "u42",           "--encode"};
  // The record has one entry more than expected: the token that follows --encode.
  ASSERT_EQ(started[0].size(), expected.size() + 1);
  EXPECT_EQ(std::vector<std::string>(started[0].begin(), started[0].end() - 1), expected);
  // The expected length is 3 × (3 + 15 + 32) − 1 = 149. Here 3 + 15 is the length of the
  // plaintext: u42, a dash and 14 digits, as printed in the lines test.
  EXPECT_EQ(started[0].back().size(), 3u * (3 + 15 + 32) - 1);

  const std::string setLog = toolsLog();
  // The mode is read before anything is written, so the stop can put back what the user had.
  for (const char* line : {"gsettings [get] [org.gnome.system.proxy] [mode]",
                           "gsettings [set] [org.gnome.system.proxy.http] [host] [127.0.0.1]",
                           "gsettings [set] [org.gnome.system.proxy.http] [port] [3033]",
                           "gsettings [set] [org.gnome.system.proxy.socks] [port] [1090]",
                           "dconf [write] [/system/proxy/mode] ['manual']",
                           "gsettings [set] [org.gnome.system.proxy] [mode] [manual]"}) {
    EXPECT_NE(setLog.find(line), std::string::npos) << line << "\n" << setLog;
  }
  EXPECT_EQ(messenger.call("getProxyStats"),
            EncodableValue(statusMap(true, 1090, 3033, "127.0.0.1")));
  // Starting creates proxy.log in the log folder.
  EXPECT_TRUE(std::filesystem::exists(dir / "logs" / "proxy.log"));

  auto stats = messenger.call("getNetworkStats");
  ASSERT_TRUE(stats.is<EncodableMap>());
  EXPECT_EQ(*stats.getIf<EncodableMap>()->find("isProxyRunning"), EncodableValue(true));

  // A second start while the core runs reads nothing and starts nothing, but sets the desktop
  // proxy again in the mode the core runs in (manual), whatever it asks for.
  const size_t toolsBeforeSecondStart = toolsLog().size();
  // The answer keeps the running core's ports, not the asked 2000.
  EXPECT_EQ(messenger.call("startProxy", EncodableMap{{"socksPort", 2000}, {"usepac", 1}}),
            EncodableValue(statusMap(true, 1090, 3033, "127.0.0.1")));
  // Still one record: no second core was started.
  EXPECT_EQ(records(plugins()).size(), 1u);
  EXPECT_NE(
      toolsLog().substr(toolsBeforeSecondStart).find("[org.gnome.system.proxy] [mode] [manual]"),
      std::string::npos);

  const size_t toolsBeforeStop = toolsLog().size();
  EXPECT_EQ(messenger.call("stopProxy"), EncodableValue(true));
  // The stop writes the mode back; the value it writes is checked by the mode tests below.
  EXPECT_NE(
      toolsLog().substr(toolsBeforeStop).find("gsettings [set] [org.gnome.system.proxy] [mode]"),
      std::string::npos);
  // Stopped, the answer keeps the last started ports and no success.
  EXPECT_EQ(messenger.call("getProxyStats"),
            EncodableValue(statusMap(false, 1090, 3033, "127.0.0.1")));

  const size_t toolsAfterStop = toolsLog().size();
  EXPECT_EQ(messenger.call("stopProxy"), EncodableValue(true));
  EXPECT_EQ(toolsLog().size(), toolsAfterStop) << "a stop with nothing running leaves the desktop";

  // The desktop is the user's again: a reset with nothing of ours set runs no tool at all.
  EXPECT_EQ(messenger.call("checkResetProxyConfig"), EncodableValue(true));
  // Nothing at all is appended to the log.
  EXPECT_EQ(toolsLog().substr(toolsAfterStop), "");
  // The reset starts no process either.
  EXPECT_EQ(records(plugins()).size(), 1u);
}

TEST_F(PluginHandlersTest, CheckResetStopsARunningCore) {
  placeStandIn("corveln");
  ASSERT_EQ(messenger.call("startProxy", EncodableMap{}),
            EncodableValue(statusMap(true, 1088, 2022, "127.0.0.1")));
  // A reset while the core runs stops it, as a stop would.
  EXPECT_EQ(messenger.call("checkResetProxyConfig"), EncodableValue(true));
  EXPECT_EQ(messenger.call("getProxyStats"),
            EncodableValue(statusMap(false, 1088, 2022, "127.0.0.1")));
  int status = 0;
  // waitpid for any child returns -1 once this process has no child left, so the plugin waited for
  // the core it stopped.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "the stopped core was reaped";
}

EncodableMap exitedAtOnce(const std::filesystem::path& logs) {
  // A failed start still reports the asked ports, plus the reason and the core's own log file.
  auto answer = statusMap(false, 1090, 3033, "127.0.0.1");
  answer.set("error", "Failed to start proxy");
  answer.set("reason", "coreExited");
  answer.set("logFile", (logs / "corveln.log").string());
  return answer;
}

TEST_F(PluginHandlersTest, CoreThatEndsAtOnceFailsTheStartAndLeavesTheDesktop) {
  placeStandIn("corveln", "exit1");
  // A core that ends within the start check fails the start with the exitedAtOnce answer.
  EXPECT_EQ(messenger.call("startProxy", kStartMap), EncodableValue(exitedAtOnce(dir / "logs")));
  // No desktop tool ran, so the setting was never changed.
  EXPECT_EQ(toolsLog(), "");
}

// An ephemeral loopback port that another program listens on, until released.
struct TakenPort {
  // The socket is made at construction; binding with port 0 lets the kernel choose a free loopback
  // port.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int32_t port = 0;
  TakenPort() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    socklen_t length = sizeof(address);
    // If bind or listen fails, port stays 0, which each test asserts against.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 1) != 0) return;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // getsockname gives the port the kernel picked, in network byte order.
    port = ntohs(address.sin_port);
  }
  ~TakenPort() { release(); }
  void release() {
    // Closing once and then setting fd to -1 lets release run again from the destructor without a
    // second close.
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

TEST_F(PluginHandlersTest, ACoreThatExitsAtOnceOnATakenPortNamesThePort) {
  placeStandIn("corveln", "exit1");
  // Another program listens on the HTTP port (not the SOCKS port) the start asks for.
  TakenPort busy;
  ASSERT_GT(busy.port, 0);
  const int32_t taken = busy.port;
  EncodableMap call = kStartMap;
  // Only the HTTP port is taken; the SOCKS port stays 1090.
  call.set("httpPort", taken);
  auto expected = statusMap(false, 1090, taken, "127.0.0.1");
  expected.set("error", "Failed to start proxy");
  // The answer names the port that was in use and still gives the core's log file.
  expected.set("reason", "portInUse");
  expected.set("port", taken);
  expected.set("logFile", (dir / "logs" / "corveln.log").string());
  EXPECT_EQ(messenger.call("startProxy", call), EncodableValue(expected));
  busy.release();
  // Once it is free again, the same exit is told as a core that could not start.
  auto answer = messenger.call("startProxy", call);
  // The same exit counts as portInUse only while something listens on the asked port.
  EXPECT_EQ(*answer.getIf<EncodableMap>()->find("reason"), EncodableValue("coreExited"));
}

TEST_F(PluginHandlersTest, MissingOrUnreadableCoreGivesTheFailureAnswer) {
  auto answer = statusMap(false, 1088, 2022, "127.0.0.1");
  answer.set("error", "Failed to start proxy");
  // With no executable found the stored ports are not replaced: the answer shows 1088 and 2022,
  // not the asked 1090 and 3033.
  EXPECT_EQ(messenger.call("startProxy", kStartMap), EncodableValue(answer))
      << "nothing at plugins/corveln: the stored values stay";
  // Empty paths give the same answer as a path with nothing there.
  Peer::clearPaths(*plugin);
  EXPECT_EQ(messenger.call("startProxy", kStartMap), EncodableValue(answer));
  // The media server without a path answers false.
  EXPECT_EQ(messenger.call("startDLNAServer", EncodableMap{}), EncodableValue(false));
  EXPECT_EQ(toolsLog(), "");
}

TEST_F(PluginHandlersTest, CoreWithoutExecutePermissionGetsIt) {
  std::filesystem::copy_file(PROCESS_TEST_CHILD, plugins() / "corveln");
  // Mode 0644: readable, but not executable by anyone.
  std::filesystem::permissions(plugins() / "corveln", std::filesystem::perms(0644));
  std::ofstream(plugins() / "mode.txt") << "wait\n";
  ::testing::internal::CaptureStdout();
  auto answer = messenger.call("startProxy", EncodableMap{{"userid", ""}});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(answer, EncodableValue(statusMap(true, 1088, 2022, "127.0.0.1")));
  EXPECT_NE(out.find("Set execute permission on proxy executable\n"), std::string::npos);
  // The start adds execute permission for owner, group and others, giving 0755.
  EXPECT_EQ(std::filesystem::status(plugins() / "corveln").permissions(),
            std::filesystem::perms(0755));
  ASSERT_EQ(records(plugins()).size(), 1u);
  EXPECT_EQ(records(plugins())[0].size(), 11u) << "no --userid, no token for an empty id";
  EXPECT_EQ(messenger.call("stopProxy"), EncodableValue(true));
}

TEST_F(PluginHandlersTest, NotAMapStartsTheCoreWithTheDefaultIdentityOnly) {
  placeStandIn("corveln");
  // A start whose argument is not a map uses the default ports.
  EXPECT_EQ(messenger.call("startProxy", EncodableValue("x")),
            EncodableValue(statusMap(true, 1088, 2022, "127.0.0.1")));
  ASSERT_EQ(records(plugins()).size(), 1u);
  const auto record = records(plugins())[0];
  // Only --encode and its token follow the name: no other option is given.
  ASSERT_EQ(record.size(), 5u);
  EXPECT_EQ(record[3], "--encode");
  // The same form as the u42 token's length, with 4 where that one had 3.
  EXPECT_EQ(record[4].size(), 3u * (4 + 15 + 32) - 1);
}

TEST_F(PluginHandlersTest, MediaServerStartStatusAndStop) {
  placeStandIn("corvelu");
  // Before any start the status is not running and shares no folder.
  auto status = messenger.call("getDLNAServerStatus");
  ASSERT_TRUE(status.is<EncodableMap>());
  EXPECT_EQ(*status.getIf<EncodableMap>()->find("success"), EncodableValue(false));
  EXPECT_EQ(*status.getIf<EncodableMap>()->find("sharePath"), EncodableValue(""));

  const EncodableMap page{{"deviceName", "Den - Corvelo"},
                          {"sharePath", dir.path().string()},
                          {"serverPort", "8200"},
                          {"deviceId", "mid"},
                          {"languageIsCN", false}};
  // The media server's options follow the page's keys, with languageIsCN false giving --language
  // 0.
  EXPECT_EQ(messenger.call("startDLNAServer", page), EncodableValue(true));
  ASSERT_EQ(records(plugins()).size(), 1u);
  EXPECT_EQ(
      records(plugins())[0],
      (std::vector<std::string>{plugins().string(), "fds=0", "corvelu", "--devicename",
                                "Den - Corvelo", "--sharepath", dir.path().string(), "--serverport",
                                "8200", "--deviceid", "mid", "--language", "0"}));
  // A second start while it runs answers true and starts nothing.
  EXPECT_EQ(messenger.call("startDLNAServer", page), EncodableValue(true));
  EXPECT_EQ(records(plugins()).size(), 1u) << "already running";

  status = messenger.call("getDLNAServerStatus");
  const auto& map = *status.getIf<EncodableMap>();
  // A running status has three keys, success first, and the host it shares on as a string.
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map.begin()->first, EncodableValue("success"));
  EXPECT_EQ(*map.find("success"), EncodableValue(true));
  EXPECT_EQ(*map.find("sharePath"), EncodableValue(dir.path().string()));
  EXPECT_TRUE(map.find("shareHost")->is<std::string>());
  // Its start creates dlna.log in the log folder.
  EXPECT_TRUE(std::filesystem::exists(dir / "logs" / "dlna.log"));

  EXPECT_EQ(messenger.call("stopDLNAServer"), EncodableValue(true));
  status = messenger.call("getDLNAServerStatus");
  EXPECT_EQ(*status.getIf<EncodableMap>()->find("success"), EncodableValue(false));
  // After the stop the status still names the folder last shared.
  EXPECT_EQ(*status.getIf<EncodableMap>()->find("sharePath"), EncodableValue(dir.path().string()));
  // A second stop answers true as well.
  EXPECT_EQ(messenger.call("stopDLNAServer"), EncodableValue(true));
}

TEST_F(PluginHandlersTest, MediaServerThatEndsAtOnceOrIsMissingAnswersFalse) {
  // With nothing placed yet, the start answers false.
  EXPECT_EQ(messenger.call("startDLNAServer", EncodableMap{}), EncodableValue(false));
  placeStandIn("corvelu", "exit0");
  // exit0 ends at once with status 0, which still fails the start; a null argument gives the
  // defaults recorded below.
  EXPECT_EQ(messenger.call("startDLNAServer", EncodableValue()), EncodableValue(false));
  ASSERT_EQ(records(plugins()).size(), 1u);
  // With no map the defaults apply: the device name, /tmp, port 8200 and language 1, with no
  // --deviceid.
  EXPECT_EQ(records(plugins())[0],
            (std::vector<std::string>{plugins().string(), "fds=0", "corvelu", "--devicename",
                                      "Corvelo Device", "--sharepath", "/tmp", "--serverport",
                                      "8200", "--language", "1"}));
}

// A start on a port another program listens on, or of a folder that is gone or unreadable,
// starts nothing and says which port or folder; the same start goes through once all is right.
TEST_F(PluginHandlersTest, MediaServerOnATakenPortOrAMissingFolderNamesIt) {
  placeStandIn("corvelu");
  TakenPort busy;
  ASSERT_GT(busy.port, 0);
  const int32_t taken = busy.port;
  EncodableMap page{{"sharePath", dir.path().string()}, {"serverPort", std::to_string(taken)}};
  // The port is checked before anything is started: the answer names it and no process runs.
  EXPECT_EQ(
      messenger.call("startDLNAServer", page),
      EncodableValue(EncodableMap{{"success", false}, {"reason", "portInUse"}, {"port", taken}}));
  const std::string gone = (dir / "gone").string();
  EncodableMap moved{{"sharePath", gone}, {"serverPort", std::to_string(taken)}};
  // The folder is checked before the port: this call uses the same taken port, yet the answer
  // names the missing folder.
  EXPECT_EQ(messenger.call("startDLNAServer", moved),
            EncodableValue(EncodableMap{
                {"success", false}, {"reason", "folderMissing"}, {"sharePath", gone}}));
  // A folder this user may not list or enter would be served as empty.
  const auto locked = dir / "locked";
  // Others may pass through the test folder, so an ordinary user can reach the locked folder
  // inside it.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all |
                                               std::filesystem::perms::others_exec);
  std::filesystem::create_directory(locked);
  // Only write permission: its owner can neither list it nor enter it.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_write);
  EncodableMap unreadable{{"sharePath", locked.string()}, {"serverPort", std::to_string(taken)}};
  {
    // Runs the call under an ordinary user's identity when the fixture can take one; otherwise
    // this case is left out.
    corvelo::testing::AsOrdinaryUser user;
    if (user.ordinary()) {
      // The locked folder is given to that user, so the refusal comes from its permissions and not
      // from who owns it.
      corvelo::testing::ownedByOrdinaryUser(locked);
      EXPECT_EQ(messenger.call("startDLNAServer", unreadable),
                EncodableValue(EncodableMap{{"success", false},
                                            {"reason", "folderUnreadable"},
                                            {"sharePath", locked.string()}}));
    }
  }
  EXPECT_TRUE(records(plugins()).empty()) << "the media server was not started";
  EXPECT_EQ(*messenger.call("getDLNAServerStatus").getIf<EncodableMap>()->find("sharePath"),
            EncodableValue(""))
      << "a refused start shares nothing";
  // With the port free again, the same page starts the server.
  busy.release();
  EXPECT_EQ(messenger.call("startDLNAServer", page), EncodableValue(true));
  EXPECT_EQ(messenger.call("stopDLNAServer"), EncodableValue(true));
}

// A start without the media server's daemon starts nothing and names the folders it was
// looked for in: the user's search path, then the system folders.
TEST_F(PluginHandlersTest, MediaServerWithoutItsDaemonNamesWhereItWasLookedFor) {
  placeStandIn("corvelu");
  setenv("PATH", ((dir / "tools").string() + ":" + kOrdinaryPath).c_str(), 1);
  // A daemon name that no program on the machine carries.
  Peer::setMediaDaemon(*plugin, "corvelo-test-missing-daemon");
  const EncodableMap page{{"sharePath", dir.path().string()}, {"serverPort", "8200"}};
  // The searched folders are the search path's entries in order, followed by /usr/sbin and /sbin,
  // which that path lacked.
  EXPECT_EQ(messenger.call("startDLNAServer", page),
            EncodableValue(EncodableMap{
                {"success", false},
                {"missingProgram", "corvelo-test-missing-daemon"},
                {"searchedFolders", (dir / "tools").string() +
                                        ", /usr/local/bin, /usr/bin, /bin, /usr/sbin, /sbin"}}));
  EXPECT_TRUE(records(plugins()).empty()) << "the media server was not started";
  EXPECT_EQ(*messenger.call("getDLNAServerStatus").getIf<EncodableMap>()->find("success"),
            EncodableValue(false));
  // With the daemon found again the same start goes through.
  Peer::setMediaDaemon(*plugin, "");
  EXPECT_EQ(messenger.call("startDLNAServer", page), EncodableValue(true));
  EXPECT_EQ(messenger.call("stopDLNAServer"), EncodableValue(true));
}

// The built media server behind the channel: a control point on loopback finds the device
// under its name and the shared file in its content directory, until the stop.
TEST_F(PluginHandlersTest, RealMediaServerSharesTheFolderUntilStopped) {
  // An ordinary user's search path, without the system folders where Debian puts minidlnad.
  setenv("PATH", ((dir / "tools").string() + ":" + kOrdinaryPath).c_str(), 1);
  std::filesystem::copy_file(std::string(CORVELO_BIN_DIR) + "/plugins/corvelu",
                             plugins() / "corvelu");
  std::filesystem::create_directories(dir / "media");
  // A small WAV file, which the server indexes and lists under its name without the extension.
  std::ofstream(dir / "media" / "song.wav", std::ios::binary)
      << corvelo::testing::tinyWavFile();
  // The media server keeps its index in the cache folder; this test's own, put back after.
  struct CacheFolder {
    // XDG_CACHE_HOME is set back when this object is destroyed, however the test ends.
    std::string saved = std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "";
    ~CacheFolder() { setenv("XDG_CACHE_HOME", saved.c_str(), 1); }
  } cacheFolder;
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);

  // Binding to port 0 and closing again picks a loopback port that is free at this moment.
  int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  socklen_t length = sizeof(address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  close(probe);

  const EncodableMap page{{"deviceName", "Den - Corvelo"},
                          {"sharePath", (dir / "media").string()},
                          {"serverPort", std::to_string(port)},
                          {"deviceId", "machine-7"},
                          {"languageIsCN", false}};
  EXPECT_EQ(messenger.call("startDLNAServer", page), EncodableValue(true));
  auto status = messenger.call("getDLNAServerStatus");
  EXPECT_EQ(*status.getIf<EncodableMap>()->find("success"), EncodableValue(true));

  std::optional<std::string> control;
  // Retried until the device's description gives the content directory's control URL; on failure
  // the server's log is shown.
  ASSERT_TRUE(waitUntil([&] {
    control = corvelo::testing::contentDirectoryControlUrl(port);
    return control.has_value();
  }))
      << readFile(dir / "logs" / "dlna.log");
  httplib::Client client("127.0.0.1", port);
  auto description = client.Get("/rootDesc.xml");
  ASSERT_TRUE(description);
  // The description names the device by the page's deviceName.
  EXPECT_NE(description->body.find("<friendlyName>Den - Corvelo</friendlyName>"),
            std::string::npos);
  std::vector<corvelo::testing::DlnaItem> items;
  // Indexing takes a while, so the browse is repeated until an item shows up.
  EXPECT_TRUE(waitUntil([&] {
    items = corvelo::testing::browseAllItems(port, *control);
    return !items.empty();
  }));
  ASSERT_FALSE(items.empty());
  // The item's title is the file name without its extension.
  EXPECT_EQ(items[0].title, "song");

  EXPECT_EQ(messenger.call("stopDLNAServer"), EncodableValue(true));
  // After the stop the description no longer answers.
  EXPECT_TRUE(waitUntil([&] { return !httplib::Client("127.0.0.1", port).Get("/rootDesc.xml"); }));
  status = messenger.call("getDLNAServerStatus");
  EXPECT_EQ(*status.getIf<EncodableMap>()->find("success"), EncodableValue(false));
}

TEST(PluginRegistration, ChannelAnswersThroughTheRegisteredPlugin) {
  LoopbackMessenger messenger;
  // The registrar is built on the same messenger, so registering the plugin binds the channel that
  // the call below uses.
  embedding::PluginRegistrar registrar("CorvelProxyPlugin", messenger, nullptr);
  CorvelProxyPlugin::RegisterWithRegistrar(registrar);
  // The call is answered through the registered plugin, with its default ports.
  EXPECT_EQ(messenger.call("getProxyStats"),
            EncodableValue(statusMap(false, 1088, 2022, "127.0.0.1")));
}

namespace {

// What a call writes to standard output and standard error.
struct Written {
  EncodableValue answer;
  std::string out, err;
  bool outHas(const std::string& line) const {
    // A newline goes before the text and around the line, so only a whole line matches. "x" is
    // found in "a\nx\n" but not in "ax\n", nor on a last line without a line break.
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
  }
  bool errHas(const std::string& line) const {
    // Same whole-line match on standard error.
    return ("\n" + err).find("\n" + line + "\n") != std::string::npos;
  }
};

Written callWriting(LoopbackMessenger& messenger, const std::string& method,
                    const EncodableValue& arguments = EncodableMap{}) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Both streams are captured around this one call only, so lines of earlier calls stay out.
  Written written;
  written.answer = messenger.call(method, arguments);
  written.out = ::testing::internal::GetCapturedStdout();
  written.err = ::testing::internal::GetCapturedStderr();
  return written;
}

}  // namespace

TEST_F(PluginHandlersTest, ProxyCoreHandlersWriteTheirLines) {
  const std::string core = (plugins() / "corveln").string();
  // No executable: the error line names the path it looked at.
  Written missing = callWriting(messenger, "startProxy", kStartMap);
  EXPECT_TRUE(missing.errHas("Proxy executable not found at: " + core)) << missing.err;

  std::filesystem::copy_file(PROCESS_TEST_CHILD, plugins() / "corveln");
  std::filesystem::permissions(plugins() / "corveln", std::filesystem::perms(0644));
  std::ofstream(plugins() / "mode.txt") << "wait\n";
  EncodableMap badNumbers = kStartMap;
  // A port and a type that do not parse as numbers.
  badNumbers.set("port", "abc");
  badNumbers.set("type", "x");
  Written started = callWriting(messenger, "startProxy", badNumbers);
  // The start still succeeds: each value that fails to parse is logged and the start goes on.
  EXPECT_EQ(*started.answer.getIf<EncodableMap>()->find("success"), EncodableValue(true));
  EXPECT_TRUE(started.errHas("Failed to convert port string to int: stoi")) << started.err;
  EXPECT_TRUE(started.errHas("Failed to convert type string to int: stoi")) << started.err;
  EXPECT_TRUE(started.errHas("Proxy executable does not have execute permission: " + core));
  EXPECT_TRUE(started.outHas("Set execute permission on proxy executable")) << started.out;
  EXPECT_TRUE(started.outHas("Proxy started successfully and is still running")) << started.out;
  EXPECT_TRUE(started.outHas("Proxy executable: " + core));
  EXPECT_TRUE(started.outHas("Working directory: " + plugins().string()));
  // The token's plaintext, the user id, a dash and 14 digits, is printed on a line of its own.
  EXPECT_TRUE(std::regex_search(started.out, std::regex("(^|\n)u42-\\d{14}\n")))
      << "the token's plaintext line\n"
      << started.out;

  // A start while the core runs says so.
  EXPECT_TRUE(callWriting(messenger, "startProxy").outHas("Proxy is already running"));
  Written stopped = callWriting(messenger, "stopProxy");
  EXPECT_EQ(stopped.answer, EncodableValue(true));
  EXPECT_TRUE(stopped.outHas("Proxy stopped successfully")) << stopped.out;
  // A stop and a reset with nothing running both say so.
  EXPECT_TRUE(callWriting(messenger, "stopProxy").outHas("Proxy is not running"));
  EXPECT_TRUE(callWriting(messenger, "checkResetProxyConfig").outHas("Proxy is not running"));

  // The next run ends at once.
  std::ofstream(plugins() / "mode.txt") << "exit1\n";
  Written ended = callWriting(messenger, "startProxy", kStartMap);
  // The failure goes to standard error and the executable's path to standard output.
  EXPECT_TRUE(ended.errHas("Proxy started but exited immediately")) << ended.err;
  EXPECT_TRUE(ended.outHas("Proxy executable: " + core));
}

TEST_F(PluginHandlersTest, AStartThatCannotPrepareItsFoldersFailsWithItsLine) {
  placeStandIn("corveln");
  placeStandIn("corvelu");
  // A log folder below a plain file cannot be created.
  std::ofstream(dir / "file") << "x";
  // The log folder would lie below a regular file, so creating it fails.
  setCorvelLogFolder((dir / "file" / "logs").string());
  Written proxy = callWriting(messenger, "startProxy", kStartMap);
  auto answer = statusMap(false, 1090, 3033, "127.0.0.1");
  answer.set("error", "Failed to start proxy");
  EXPECT_EQ(proxy.answer, EncodableValue(answer));
  // Each failure line starts with its handler's prefix, followed by the reason.
  EXPECT_EQ(proxy.err.rfind("Failed to start proxy: ", 0), 0u) << proxy.err;
  Written media = callWriting(messenger, "startDLNAServer");
  EXPECT_EQ(media.answer, EncodableValue(false));
  EXPECT_EQ(media.err.rfind("Failed to start DLNA service: ", 0), 0u) << media.err;
  // Neither start ran a child or touched the desktop.
  EXPECT_TRUE(records(plugins()).empty());
  EXPECT_EQ(toolsLog(), "");
}

TEST_F(PluginHandlersTest, MediaServerHandlersWriteTheirLines) {
  const std::string server = (plugins() / "corvelu").string();
  Written missing = callWriting(messenger, "startDLNAServer");
  EXPECT_EQ(missing.answer, EncodableValue(false));
  EXPECT_TRUE(missing.errHas("DLNA executable not found at: " + server)) << missing.err;

  std::filesystem::copy_file(PROCESS_TEST_CHILD, plugins() / "corvelu");
  std::filesystem::permissions(plugins() / "corvelu", std::filesystem::perms(0644));
  std::ofstream(plugins() / "mode.txt") << "wait\n";
  const std::string shared = (dir / "a b").string();  // a folder that exists: it is checked
  std::filesystem::create_directories(shared);
  // serverPort "abc" and languageIsCN "no" are not numbers, and no deviceId is given.
  const EncodableMap page{{"deviceName", "Den - Corvelo"},
                          {"sharePath", shared},
                          {"serverPort", "abc"},
                          {"languageIsCN", "no"}};
  Written started = callWriting(messenger, "startDLNAServer", page);
  EXPECT_EQ(started.answer, EncodableValue(true));
  EXPECT_TRUE(started.errHas("Failed to parse serverPort: stoi")) << started.err;
  EXPECT_TRUE(started.errHas("Failed to parse languageIsCN: stoi")) << started.err;
  EXPECT_TRUE(started.errHas("DLNA executable does not have execute permission: " + server));
  EXPECT_TRUE(started.outHas("Set execute permission on DLNA executable")) << started.out;
  // The unparsed values fall back to port 8200 and language 1, and with no deviceId there is no
  // --deviceid.
  EXPECT_TRUE(
      started.outHas("Starting DLNA service with arguments: --devicename Den - Corvelo "
                     "--sharepath " +
                     shared + " --serverport 8200 --language 1"))
      << started.out;
  EXPECT_TRUE(started.outHas("DLNA service started successfully and is still running"));
  EXPECT_TRUE(started.outHas("DLNA executable: " + server));
  EXPECT_TRUE(started.outHas("Working directory: " + plugins().string()));
  EXPECT_EQ(started.out.find("--encode"), std::string::npos) << "no start token";

  EXPECT_TRUE(callWriting(messenger, "startDLNAServer").outHas("DLNA service is already running"));
  Written stopped = callWriting(messenger, "stopDLNAServer");
  EXPECT_EQ(stopped.answer, EncodableValue(true));
  // Every stop prints this line, whether or not the service runs.
  EXPECT_TRUE(stopped.outHas("StopDLNAService called (Linux implementation)"));
  EXPECT_TRUE(stopped.outHas("DLNA service stopped successfully")) << stopped.out;
  Written idle = callWriting(messenger, "stopDLNAServer");
  EXPECT_TRUE(idle.outHas("StopDLNAService called (Linux implementation)"));
  EXPECT_TRUE(idle.outHas("DLNA service is not running")) << idle.out;

  std::ofstream(plugins() / "mode.txt") << "exit1\n";
  Written ended = callWriting(messenger, "startDLNAServer");
  EXPECT_EQ(ended.answer, EncodableValue(false));
  // A server that exits at once gives false and a line on standard error.
  EXPECT_TRUE(ended.errHas("DLNA service started but exited immediately")) << ended.err;
}

// Takes the fixed PAC port 18082, in a network of the test's own: on the machine a running
// Corvelo (or another test) may hold it.
class PluginPacPort : public PluginHandlersTest {
 protected:
  void SetUp() override {
    // First, while the process has one thread: the plugin starts its worker.
    if (auto reason = corvelo::testing::enterPrivateNetwork()) GTEST_SKIP() << *reason;
    // Then the ordinary set-up.
    PluginHandlersTest::SetUp();
  }
  // The start call of a connect in PAC mode whose PAC file holds `script`.
  EncodableMap pacStartCall(const std::string& script) const {
    // The PAC file lies in the test's own folder, away from where the plugin keeps its own copy.
    const auto pac = dir / "pac" / "auto.pac";
    std::filesystem::create_directories(pac.parent_path());
    std::ofstream(pac) << script;
    EncodableMap call = kStartMap;
    // usepac 1 asks for PAC mode.
    call.set("usepac", 1);
    call.set("pacFilePath", pac.string());
    return call;
  }
};

TEST_F(PluginPacPort, APacModeStartServesTheFileAndNamesItToTheDesktop) {
  placeStandIn("corveln");
  const EncodableMap call =
      pacStartCall("function FindProxyForURL(u, h) { return \"PROXY 127.0.0.1:3033\"; }");
  EXPECT_EQ(messenger.call("startProxy", call),
            EncodableValue(statusMap(true, 1090, 3033, "127.0.0.1")));
  ASSERT_EQ(records(plugins()).size(), 1u);
  const auto argv = records(plugins())[0];
  const auto option = std::find(argv.begin(), argv.end(), "--pac");
  ASSERT_NE(option, argv.end());
  // The core is told PAC mode with --pac 1.
  EXPECT_EQ(*(option + 1), "1");

  // In PAC mode the desktop gets the address of the plugin's PAC server on 18082, then mode auto.
  // All keys are read before the writes and again after them.
  EXPECT_EQ(toolsLog(),
            gnomeReadLines() +
            "gsettings [set] [org.gnome.system.proxy] [autoconfig-url] "
            "[http://127.0.0.1:18082/pac]\n"
            "dconf [write] [/system/proxy/mode] ['auto']\n"
            "gsettings [set] [org.gnome.system.proxy] [mode] [auto]\n" +
            gnomeReadLines())
      << "the mode comes last, and what the desktop took is read back";
  // The served file is the one the start named, with the PAC content type.
  httplib::Client client("127.0.0.1", 18082);
  client.set_read_timeout(5, 0);
  auto answer = client.Get("/pac");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->get_header_value("Content-Type"), "application/x-ns-proxy-autoconfig");
  EXPECT_NE(answer->body.find("PROXY 127.0.0.1:3033"), std::string::npos);

  // The stop puts the saved mode back and ends the PAC server.
  const size_t beforeStop = toolsLog().size();
  EXPECT_EQ(messenger.call("stopProxy"), EncodableValue(true));
  // The stop writes back the mode read before, 'none', already in GVariant text; nothing else is
  // set.
  EXPECT_EQ(toolsLog().substr(beforeStop),
            gnomeReadLines() + "gsettings [set] [org.gnome.system.proxy] [mode] ['none']\n" +
                gnomeReadLines());
  // The PAC server is gone.
  EXPECT_FALSE(client.Get("/pac"));
}

// The tray's "Start acceleration" while the panel's PAC connect runs asks for manual mode: the
// desktop stays on the running proxy's PAC file, and the stop still puts the user's mode back.
TEST_F(PluginPacPort, AStartWhileAPacProxyRunsKeepsTheDesktopInPacMode) {
  placeStandIn("corveln");
  const EncodableMap call = pacStartCall("function FindProxyForURL(u, h) { return \"DIRECT\"; }");
  ASSERT_EQ(messenger.call("startProxy", call),
            EncodableValue(statusMap(true, 1090, 3033, "127.0.0.1")));
  // The first start put the desktop in auto mode.
  ASSERT_EQ(desktopMode(), "'auto'\n");
  const size_t beforeSecond = toolsLog().size();
  // A manual-mode start while the PAC core runs answers with the running core's status.
  EXPECT_EQ(messenger.call("startProxy", kStartMap),
            EncodableValue(statusMap(true, 1090, 3033, "127.0.0.1")));
  EXPECT_EQ(desktopMode(), "'auto'\n");
  // Manual mode was never written.
  EXPECT_EQ(toolsLog().substr(beforeSecond).find("[manual]"), std::string::npos) << toolsLog();
  httplib::Client client("127.0.0.1", 18082);
  client.set_read_timeout(5, 0);
  EXPECT_TRUE(client.Get("/pac")) << "the PAC file is still served";
  // No second core was started.
  EXPECT_EQ(records(plugins()).size(), 1u);
  EXPECT_EQ(messenger.call("stopProxy"), EncodableValue(true));
  // The stop puts back the mode found before the first start.
  EXPECT_EQ(desktopMode(), "'none'\n");
}

TEST_F(PluginPacPort, APacStartWith18082TakenServesOnAFreePortItNamesToTheDesktop) {
  placeStandIn("corveln");
  // Another program on 127.0.0.1:18082, without SO_REUSEPORT.
  int busy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Binds exactly 18082 and listens, so the plugin's bind there fails.
  address.sin_port = htons(18082);
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(busy, 1), 0);

  const EncodableMap call = pacStartCall("function FindProxyForURL(u, h) { return \"DIRECT\"; }");
  EXPECT_EQ(messenger.call("startProxy", call),
            EncodableValue(statusMap(true, 1090, 3033, "127.0.0.1")));
  std::smatch named;
  const std::string log = toolsLog();
  // The address given to the desktop names the port that is actually served.
  ASSERT_TRUE(std::regex_search(log, named,
                                std::regex("\\[autoconfig-url\\] \\[http://127\\.0\\.0\\.1:(\\d+)/pac\\]")))
      << log;
  const int port = std::stoi(named[1]);
  // The served port is one other than 18082.
  EXPECT_NE(port, 18082);
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(5, 0);
  auto answer = client.Get("/pac");
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->body.find("DIRECT"), std::string::npos);
  // The desktop is in auto mode, pointed at that port.
  EXPECT_EQ(desktopMode(), "'auto'\n");
  EXPECT_EQ(messenger.call("stopProxy"), EncodableValue(true));
  // The busy socket closes only after the stop.
  close(busy);
}

TEST_F(PluginHandlersTest, StartStartStopRestoresTheModeFoundBeforeTheFirstStart) {
  placeStandIn("corveln");
  // The user had auto mode before any start.
  std::ofstream(dir / "mode.txt") << "'auto'\n";
  ASSERT_EQ(messenger.call("startProxy", kStartMap),
            EncodableValue(statusMap(true, 1090, 3033, "127.0.0.1")));
  // The first start set manual mode.
  EXPECT_EQ(desktopMode(), "'manual'\n");
  // The second start must not save manual as the mode to restore.
  ASSERT_EQ(messenger.call("startProxy", kStartMap),
            EncodableValue(statusMap(true, 1090, 3033, "127.0.0.1")));
  EXPECT_EQ(messenger.call("stopProxy"), EncodableValue(true));
  // The stop restores auto, the mode from before the first start.
  EXPECT_EQ(desktopMode(), "'auto'\n") << toolsLog();
}

TEST_F(PluginHandlersTest, StartAndStatusDuringTheRestartPauseReportNothingRunning) {
  // Both the core and the media server end at once.
  for (const char* core : {"corveln", "corvelu"}) placeStandIn(core, "exit1");
  const auto failed = exitedAtOnce(dir / "logs");
  EXPECT_EQ(messenger.call("startProxy", kStartMap), EncodableValue(failed));
  // The monitor waits 2 s before its restart: nothing listens meanwhile.
  EXPECT_EQ(messenger.call("getProxyStats"),
            EncodableValue(statusMap(false, 1090, 3033, "127.0.0.1")));
  // The network stats also report the core as not running.
  auto stats = messenger.call("getNetworkStats");
  EXPECT_EQ(*stats.getIf<EncodableMap>()->find("isProxyRunning"), EncodableValue(false));
  EXPECT_EQ(messenger.call("startProxy", kStartMap), EncodableValue(failed))
      << "not \"already running\"";
  EXPECT_EQ(toolsLog(), "") << "the desktop never points at a core that is not there";

  // The media server's failed start leaves it reported as not running. A second start tries again
  // and answers false, where a running server would answer true.
  EXPECT_EQ(messenger.call("startDLNAServer"), EncodableValue(false));
  auto media = messenger.call("getDLNAServerStatus");
  EXPECT_EQ(*media.getIf<EncodableMap>()->find("success"), EncodableValue(false));
  EXPECT_EQ(messenger.call("startDLNAServer"), EncodableValue(false));

  // A failed start of the core leaves no monitor to restart it; a stop during the media
  // server's pause ends its monitor: no restart comes later.
  EXPECT_EQ(messenger.call("stopProxy"), EncodableValue(true));
  EXPECT_EQ(messenger.call("stopDLNAServer"), EncodableValue(true));
  // Four runs: two of the core and two of the media server, one for each start.
  const size_t starts = records(plugins()).size();
  EXPECT_EQ(starts, 4u);
  // Waits past the monitor's 2 s restart pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  // No run followed the stops.
  EXPECT_EQ(records(plugins()).size(), starts);
}

TEST_F(PluginHandlersTest, ADesktopThatCannotBeSetFailsTheStartAndStopsTheCore) {
  placeStandIn("corveln");
  const auto home = dir / "home";
  // The set script's path is taken by a folder, so the script cannot be written.
  std::filesystem::create_directories(home / ".corvel_proxy_env.sh");
  // The home folder holds a folder where the script of the proxy setting would be written.
  std::filesystem::permissions(home, std::filesystem::perms::owner_all);
  // For this desktop the setting goes through that script in the home folder instead of gsettings.
  setenv("XDG_CURRENT_DESKTOP", "XFCE", 1);
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  setenv("HOME", home.c_str(), 1);
  // A new plugin, built after HOME and the desktop name changed, placed in the host folder again.
  plugin = std::make_unique<CorvelProxyPlugin>();
  Peer::placeIn(*plugin, dir / "host");
  auto answer = statusMap(false, 1090, 3033, "127.0.0.1");
  answer.set("error", "Failed to set system proxy");
  // The start fails with an error of its own.
  EXPECT_EQ(messenger.call("startProxy", kStartMap), EncodableValue(answer));
  // The core was started once, and the status shows it stopped again.
  EXPECT_EQ(records(plugins()).size(), 1u);
  EXPECT_EQ(messenger.call("getProxyStats"),
            EncodableValue(statusMap(false, 1090, 3033, "127.0.0.1")));
  // HOME is restored; SetUp names the desktop again for the next test.
  setenv("HOME", savedHome.c_str(), 1);
}

// The answer of a stop or reset the desktop did not take.
EncodableMap keptDesktop(const std::string& failure) {
  // The core is stopped all the same; desktopRestored is false, and the answer gives why and which
  // tool was used.
  return EncodableMap{{"success", true},
                      {"desktopRestored", false},
                      {"desktopFailure", failure},
                      {"desktopTool", "gsettings"}};
}

// A desktop that takes no write (gsettings still ends with 0): the stop says so instead of
// claiming the desktop is back, the put-back is tried again in the background until it holds,
// and the app logic is told then.
TEST_F(PluginHandlersTest, ARefusedPutBackIsToldAndTriedAgainUntilItHolds) {
  placeStandIn("corveln");
  // A second messenger stands for the app: the plugin's own calls land in its handler, which
  // records each method and answers empty.
  corvelo::testing::DirectMessenger app;
  std::vector<std::string> told;
  app.setMessageHandler(
      "corvel.proxy", [&](const std::vector<uint8_t>& bytes, embedding::BinaryReply reply) {
        told.push_back(embedding::StandardMethodCodec::decodeMethodCall(bytes).method);
        reply({});
      });
  auto events = Peer::sendEventsTo(*plugin, app);
  // A refused put-back is retried after 50 ms.
  Peer::retryPutBackAfter(*plugin, std::chrono::milliseconds(50));
  for (const char* ending : {"stopProxy", "checkResetProxyConfig"}) {
    told.clear();
    ASSERT_EQ(messenger.call("startProxy", kStartMap),
              EncodableValue(statusMap(true, 1090, 3033, "127.0.0.1")));
    // From now on every set ends with 0 but is not stored.
    std::ofstream(dir / "refuse");
    // The plugin reads the setting back after writing, so it sees the refusal even though
    // gsettings ended with 0.
    EXPECT_EQ(messenger.call(ending), EncodableValue(keptDesktop("refused"))) << ending;
    EXPECT_EQ(messenger.call("getProxyStats"),
              EncodableValue(statusMap(false, 1090, 3033, "127.0.0.1")))
        << "the core is stopped all the same";
    // Tried again, and refused again, until the desktop takes writes.
    const size_t refusedLog = toolsLog().size();
    // Waits for the log to grow, which shows that a retry ran in the background.
    ASSERT_TRUE(corvelo::testing::DirectMessenger::runMainLoopUntil([&] {
      return toolsLog().size() > refusedLog;
    })) << ending;
    // Refused again, the desktop stays in manual mode and the app hears nothing yet.
    EXPECT_EQ(desktopMode(), "'manual'\n");
    EXPECT_TRUE(told.empty());
    std::filesystem::remove(dir / "refuse");
    // Once writes are taken, the next retry puts the mode back and tells the app with
    // desktopProxyRestored.
    ASSERT_TRUE(corvelo::testing::DirectMessenger::runMainLoopUntil([&] { return !told.empty(); }))
        << toolsLog();
    EXPECT_EQ(told, std::vector<std::string>{"desktopProxyRestored"}) << ending;
    EXPECT_EQ(desktopMode(), "'none'\n") << ending;
  }
  // Held, nothing more is tried.
  const size_t settled = toolsLog().size();
  // The main loop runs for the full 300 ms, since nothing ends it early.
  corvelo::testing::DirectMessenger::runMainLoopUntil([] { return false; },
                                                      std::chrono::milliseconds(300));
  // No retry ran after the put-back held.
  EXPECT_EQ(toolsLog().size(), settled);
}

TEST_F(PluginHandlersTest, ARefusedPutBackStaysOnRecordUntilTheDesktopTakesIt) {
  placeStandIn("corveln");
  const auto record = dir / "leftovers";
  auto recordedDesktop = [&] { return LeftoverRecord::parse(readFile(record)).desktop; };
  // The plugin keeps its record in the test's file.
  plugin->UseLeftoverRecord(record.string());
  ASSERT_EQ(messenger.call("startProxy", kStartMap),
            EncodableValue(statusMap(true, 1090, 3033, "127.0.0.1")));
  // A start that changed the desktop puts it on record.
  ASSERT_TRUE(recordedDesktop());
  // The desktop takes no write now, though gsettings ends with 0.
  std::ofstream(dir / "refuse");
  EXPECT_EQ(messenger.call("stopProxy"), EncodableValue(keptDesktop("refused")));
  EXPECT_EQ(desktopMode(), "'manual'\n");
  EXPECT_TRUE(recordedDesktop()) << "nothing was put back";
  // The host ends while the desktop still refuses; the next one puts the setting back.
  plugin = std::make_unique<CorvelProxyPlugin>();
  // Destroying the plugin leaves the record in place.
  EXPECT_TRUE(recordedDesktop());
  std::filesystem::remove(dir / "refuse");
  Peer::placeIn(*plugin, dir / "host");
  // Given the record, the new plugin puts the desktop back and clears it from the file by the time
  // the next call is answered.
  plugin->UseLeftoverRecord(record.string());
  // The new plugin answers with its default ports.
  EXPECT_EQ(messenger.call("getProxyStats"),
            EncodableValue(statusMap(false, 1088, 2022, "127.0.0.1")));
  EXPECT_EQ(desktopMode(), "'none'\n") << toolsLog();
  EXPECT_FALSE(recordedDesktop());
}

TEST_F(PluginHandlersTest, TheExitRunsTheDesktopToolsOnlyAfterASetAndWithinItsBound) {
  placeStandIn("corveln");
  // A shutdown before any start runs no tool.
  plugin->Shutdown();
  EXPECT_EQ(toolsLog(), "") << "nothing was set, so nothing is put back";

  // A host of a 300 ms exit bound, connected, whose desktop tools all hang from then on.
  auto connectedThenHanging = [&] {
    // A new plugin with a 300 ms exit bound replaces the one before.
    plugin = std::make_unique<CorvelProxyPlugin>();
    Peer::placeIn(*plugin, dir / "host");
    Peer::boundShutdown(*plugin, std::chrono::milliseconds(300));
    ASSERT_EQ(messenger.call("startProxy", kStartMap),
              EncodableValue(statusMap(true, 1090, 3033, "127.0.0.1")));
    // After the start, every tool call sleeps 30 s.
    std::ofstream(dir / "hang");
  };
  // An ASSERT inside the lambda ends only the lambda, so the call is wrapped to stop the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(connectedThenHanging());
  const auto begun = std::chrono::steady_clock::now();
  plugin->Shutdown();
  // The shutdown ends well within the 30 s of one hanging tool.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(4));
  EXPECT_EQ(desktopMode(), "'manual'\n") << "a desktop that hangs cannot be put back";
  std::filesystem::remove(dir / "hang");

  // The app's exit stops the proxy first: from there one bound holds for the stop, the reset
  // of the app's detach and the shutdown's last try together, and each answer says why the
  // desktop still points at the proxy.
  ASSERT_NO_FATAL_FAILURE(connectedThenHanging());
  const auto exitBegun = std::chrono::steady_clock::now();
  // A stop at exit spends the bound: the tools hang, so the answer says timedOut.
  EXPECT_EQ(messenger.call("stopProxy", EncodableMap{{"atExit", true}}),
            EncodableValue(keptDesktop("timedOut")));
  // The reset after it, with the bound already spent, runs no tool and says notRun.
  EXPECT_EQ(messenger.call("checkResetProxyConfig"), EncodableValue(keptDesktop("notRun")));
  EXPECT_EQ(messenger.call("getProxyStats"),
            EncodableValue(statusMap(false, 1090, 3033, "127.0.0.1")))
      << "the core is stopped all the same";
  plugin->Shutdown();
  // The shutdown adds nothing beyond the one bound.
  EXPECT_LT(std::chrono::steady_clock::now() - exitBegun, std::chrono::seconds(4));
  std::filesystem::remove(dir / "hang");
}

// The core kept exiting and the desktop refused the put-back: the app logic is told both.
TEST_F(PluginHandlersTest, AGiveUpWhosePutBackTheDesktopRefusedSaysSo) {
  // The start succeeds; then each run exits and the monitor restarts it until it gives up.
  placeStandIn("corveln", "late1");
  corvelo::testing::DirectMessenger app;
  std::vector<EncodableValue> told;
  app.setMessageHandler(
      "corvel.proxy", [&](const std::vector<uint8_t>& bytes, embedding::BinaryReply reply) {
        // Records the arguments of each call the plugin makes to the app.
        told.push_back(embedding::StandardMethodCodec::decodeMethodCall(bytes).arguments);
        reply({});
      });
  auto events = Peer::sendEventsTo(*plugin, app);
  ASSERT_EQ(messenger.call("startProxy", kStartMap),
            EncodableValue(statusMap(true, 1090, 3033, "127.0.0.1")));
  // The put-back that follows the monitor giving up will be refused.
  std::ofstream(dir / "refuse");
  ASSERT_TRUE(corvelo::testing::DirectMessenger::runMainLoopUntil([&] { return !told.empty(); }))
      << readFile(dir / "logs" / "proxy.log");
  EncodableMap stopped = keptDesktop("refused");
  // The event carries no success key; only the five keys below are compared.
  stopped.erase("success");
  stopped.set("reason", "gaveUp");
  stopped.set("logFile", (dir / "logs" / "corveln.log").string());
  ASSERT_EQ(told.size(), 1u);
  const auto* arguments = told[0].getIf<EncodableMap>();
  ASSERT_NE(arguments, nullptr);
  // A key missing from the event compares as an empty value and fails.
  for (const char* key : {"reason", "logFile", "desktopRestored", "desktopFailure", "desktopTool"})
    EXPECT_EQ(arguments->find(key) ? *arguments->find(key) : EncodableValue(), *stopped.find(key))
        << key;
  // The desktop stayed in manual mode.
  EXPECT_EQ(desktopMode(), "'manual'\n");
  std::filesystem::remove(dir / "refuse");
}

TEST_F(PluginHandlersTest, CallsAreAnsweredInCallOrderWhileTheMainLoopRuns) {
  placeStandIn("corveln");
  std::vector<std::string> answered;
  int ticksBeforeTheStart = 0;
  int ticks = 0;
  // A 5 ms timer on the main loop counts how long the loop ran.
  guint timer = g_timeout_add(
      5, [](gpointer data) -> gboolean { return ++*static_cast<int*>(data), G_SOURCE_CONTINUE; },
      &ticks);
  // Sends without waiting, so all three calls are queued before any answer comes.
  auto send = [&](const std::string& method, const EncodableValue& arguments) {
    messenger.send("corvel.proxy",
                   embedding::StandardMethodCodec::encodeMethodCall({method, arguments}),
                   [&, method](std::vector<uint8_t> bytes) {
                     auto response = embedding::StandardMethodCodec::decodeResponse(bytes);
                     // Every answer must be a success; std::get throws otherwise.
                     auto& value = std::get<embedding::MethodSuccess>(response).value;
                     // Notes the tick count when the start is answered.
                     if (method == "startProxy") ticksBeforeTheStart = ticks;
                     answered.push_back(method + "=" +
                                        (value.is<bool>() ? std::to_string(*value.getIf<bool>())
                                                          : std::string("map")));
                     if (method == "getProxyStats") {
                       // The status call queued behind the start sees the core running.
                       EXPECT_EQ(value, EncodableValue(statusMap(true, 1090, 3033, "127.0.0.1")));
                     }
                   });
  };
  send("startProxy", kStartMap);
  send("getProxyStats", EncodableMap{});
  send("stopProxy", EncodableMap{});
  ASSERT_TRUE(corvelo::testing::DirectMessenger::runMainLoopUntil(
      [&] { return answered.size() == 3; }));
  g_source_remove(timer);
  // Answers come in the order of the calls. The check below needs at least 20 ticks of 5 ms, 100
  // ms of main loop, before the start was answered.
  EXPECT_EQ(answered, (std::vector<std::string>{"startProxy=map", "getProxyStats=map",
                                                "stopProxy=1"}));
  // The 500 ms start check ran beside the main loop, not on it.
  EXPECT_GE(ticksBeforeTheStart, 20);
}

namespace {

// The desktop of an office laptop (PAC of its own) stays the user's through a core that keeps
// exiting: once its monitor gives up, the desktop is put back, the PAC file is no longer
// served and the app logic is told.
TEST_F(PluginPacPort, ACoreThatKeepsExitingGivesTheDesktopBackAndTellsTheApp) {
  // The start succeeds, then the core keeps exiting until its monitor gives up.
  placeStandIn("corveln", "late1");
  // The user's own PAC setup: auto mode and an autoconfig address of the user's own.
  std::ofstream(dir / "mode.txt") << "'auto'\n";
  std::ofstream(dir / "gsettings" / "org.gnome.system.proxy autoconfig-url")
      << "'http://wpad.corp.example/wpad.dat'\n";
  corvelo::testing::DirectMessenger app;
  std::vector<EncodableValue> told;
  app.setMessageHandler("corvel.proxy", [&](const std::vector<uint8_t>& bytes,
                                            embedding::BinaryReply reply) {
    auto call = embedding::StandardMethodCodec::decodeMethodCall(bytes);
    // Records the method and arguments of each call to the app.
    told.push_back(EncodableMap{{"method", call.method}, {"arguments", call.arguments}});
    reply({});
  });
  auto events = Peer::sendEventsTo(*plugin, app);

  const EncodableMap call =
      pacStartCall("function FindProxyForURL(u, h) { return \"PROXY 127.0.0.1:3033\"; }");
  ASSERT_EQ(messenger.call("startProxy", call),
            EncodableValue(statusMap(true, 1090, 3033, "127.0.0.1")));
  // The mode stays auto; only the address changes to the plugin's PAC server.
  EXPECT_EQ(desktopMode(), "'auto'\n");
  EXPECT_NE(readFile(dir / "gsettings" / "org.gnome.system.proxy autoconfig-url")
                .find("127.0.0.1:18082"),
            std::string::npos);

  // Waits until the app is told; on failure the plugin's log is shown.
  ASSERT_TRUE(corvelo::testing::DirectMessenger::runMainLoopUntil([&] { return !told.empty(); }))
      << readFile(dir / "logs" / "proxy.log");
  EXPECT_EQ(records(plugins()).size(), 5u) << "five starts, then the monitor gave up";
  // The event names only the reason and the core's log file, with no desktop keys, since the
  // put-back held.
  EXPECT_EQ(told, (std::vector<EncodableValue>{EncodableMap{
                      {"method", "proxyCoreStopped"},
                      {"arguments", EncodableMap{{"reason", "gaveUp"},
                                                 {"logFile", (dir / "logs" / "corveln.log").string()}}}}}));
  // The user's own address is back.
  EXPECT_EQ(readFile(dir / "gsettings" / "org.gnome.system.proxy autoconfig-url"),
            "'http://wpad.corp.example/wpad.dat'\n");
  EXPECT_EQ(desktopMode(), "'auto'\n");
  httplib::Client client("127.0.0.1", 18082);
  // Connects within one second, so the failed fetch ends quickly.
  client.set_connection_timeout(1, 0);
  EXPECT_FALSE(client.Get("/pac")) << "nothing serves the PAC file any more";
  // The status shows the core stopped, with the last started ports.
  EXPECT_EQ(messenger.call("getProxyStats"),
            EncodableValue(statusMap(false, 1090, 3033, "127.0.0.1")));
}

}  // namespace
