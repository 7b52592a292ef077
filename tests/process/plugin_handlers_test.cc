// The proxy core's and the media server's handlers through the "corvel.proxy" channel, with
// the stand-in child at plugins/corveln and plugins/corvelu of a temporary host folder and
// recording stand-ins of the desktop's proxy tools on the search path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include <httplib.h>
#include "embedding/binary_messenger.h"
#include "embedding/method_channel.h"
#include "embedding/plugin_registry.h"
#include "embedding/standard_codec.h"
#include "fixtures/direct_messenger.h"
#include "fixtures/temp_dir.h"
#include "process_test_support.h"
#include "runner/corvel_log_folder.h"
#include "runner/corvel_proxy_plugin.h"
#include "runner/process_monitor.h"

using embedding::EncodableMap;
using embedding::EncodableValue;
using process_test::readFile;
using process_test::records;
using process_test::waitUntil;

class CorvelProxyPluginTestPeer {
 public:
  static void placeIn(CorvelProxyPlugin& plugin, const std::filesystem::path& hostFolder) {
    plugin.proxyPath = (hostFolder / "plugins" / "corveln").string();
    plugin.dlnaPath = (hostFolder / "plugins" / "corvelu").string();
    plugin.pacFilePath = (hostFolder / "mydata" / "auto.pac").string();
  }
  static void clearPaths(CorvelProxyPlugin& plugin) {
    plugin.proxyPath.clear();
    plugin.dlnaPath.clear();
  }
  static ProcessMonitor* proxyMonitor(CorvelProxyPlugin& plugin) {
    return plugin.proxyMonitor.get();
  }
};

using Peer = CorvelProxyPluginTestPeer;

namespace {

// Delivers messages synchronously to the handler of their channel, and calls the plugin.
class LoopbackMessenger : public corvelo::testing::DirectMessenger {
 public:
  // Calls a method and returns the value of its success answer; fails the test otherwise.
  EncodableValue call(const std::string& method, const EncodableValue& arguments = EncodableMap{}) {
    std::vector<uint8_t> replyBytes;
    bool replied = false;
    send("corvel.proxy",
         embedding::StandardMethodCodec::encodeMethodCall(embedding::MethodCall{method, arguments}),
         [&](std::vector<uint8_t> bytes) {
           replyBytes = std::move(bytes);
           replied = true;
         });
    EXPECT_TRUE(replied) << method;
    auto response = embedding::StandardMethodCodec::decodeResponse(replyBytes);
    auto* success = std::get_if<embedding::MethodSuccess>(&response);
    EXPECT_NE(success, nullptr) << method << " was not answered with success";
    return success ? success->value : EncodableValue();
  }
};

EncodableMap statusMap(bool success, int32_t remote, int32_t http, const std::string& host) {
  return EncodableMap{
      {"success", success}, {"remotePort", remote}, {"httpPort", http}, {"localHost", host}};
}

class PluginHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    process_test::useRepositoryDeployment();
    setCorvelLogFolder((dir / "logs").string());
    // Recording stand-ins of the desktop's proxy tools, so no real setting is touched.
    const auto tools = dir / "tools";
    std::filesystem::create_directories(tools);
    for (const char* tool : {"gsettings", "dconf"}) {
      const auto path = tools / tool;
      std::ofstream(path) << "#!/bin/sh\n"
                          << "line=$(basename \"$0\")\n"
                          << "for a in \"$@\"; do line=\"$line [$a]\"; done\n"
                          << "echo \"$line\" >> '" << (dir / "tools.log").string() << "'\n"
                          << "if [ \"$1\" = get ]; then echo \"'none'\"; fi\n";
      std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (tools.string() + ":" + savedPath).c_str(), 1);
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);

    std::filesystem::create_directories(dir / "host" / "plugins");
    plugin = std::make_unique<CorvelProxyPlugin>();
    Peer::placeIn(*plugin, dir / "host");
    channel = std::make_unique<embedding::MethodChannel>(messenger, "corvel.proxy");
    channel->setMethodCallHandler(
        [this](const embedding::MethodCall& call, std::unique_ptr<embedding::MethodResult> result) {
          result->success(plugin->HandleMethodCall(call));
        });
  }
  void TearDown() override {
    channel->setMethodCallHandler(nullptr);
    plugin.reset();
    setenv("PATH", savedPath.c_str(), 1);
    setCorvelLogFolder("/tmp/corvel_logs");
  }

  std::filesystem::path plugins() const { return dir / "host" / "plugins"; }
  void placeStandIn(const std::string& name, const std::string& mode = "wait") {
    process_test::placeChild(plugins(), name);
    std::ofstream(plugins() / "mode.txt") << mode << "\n";
  }
  std::string toolsLog() const { return readFile(dir / "tools.log"); }

  corvelo::testing::TempDir dir;
  std::string savedPath;
  LoopbackMessenger messenger;
  std::unique_ptr<CorvelProxyPlugin> plugin;
  std::unique_ptr<embedding::MethodChannel> channel;
};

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
  EXPECT_EQ(messenger.call("getProxyStats"),
            EncodableValue(statusMap(false, 1088, 2022, "127.0.0.1")));

  const auto before = std::chrono::steady_clock::now();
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
  ASSERT_EQ(started[0].size(), expected.size() + 1);
  EXPECT_EQ(std::vector<std::string>(started[0].begin(), started[0].end() - 1), expected);
  EXPECT_EQ(started[0].back().size(), 3u * (3 + 15 + 32) - 1);

  const std::string setLog = toolsLog();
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
  EXPECT_TRUE(std::filesystem::exists(dir / "logs" / "proxy.log"));

  auto stats = messenger.call("getNetworkStats");
  ASSERT_TRUE(stats.is<EncodableMap>());
  EXPECT_EQ(*stats.getIf<EncodableMap>()->find("isProxyRunning"), EncodableValue(true));

  // A second start while the core runs reads nothing and starts nothing, but sets the desktop
  // proxy again in manual mode.
  const size_t toolsBeforeSecondStart = toolsLog().size();
  EXPECT_EQ(messenger.call("startProxy", EncodableMap{{"socksPort", 2000}, {"usepac", 1}}),
            EncodableValue(statusMap(true, 1090, 3033, "127.0.0.1")));
  EXPECT_EQ(records(plugins()).size(), 1u);
  EXPECT_NE(
      toolsLog().substr(toolsBeforeSecondStart).find("[org.gnome.system.proxy] [mode] [manual]"),
      std::string::npos);

  const size_t toolsBeforeStop = toolsLog().size();
  EXPECT_EQ(messenger.call("stopProxy"), EncodableValue(true));
  EXPECT_NE(
      toolsLog().substr(toolsBeforeStop).find("gsettings [set] [org.gnome.system.proxy] [mode]"),
      std::string::npos);
  EXPECT_EQ(messenger.call("getProxyStats"),
            EncodableValue(statusMap(false, 1090, 3033, "127.0.0.1")));

  const size_t toolsAfterStop = toolsLog().size();
  EXPECT_EQ(messenger.call("stopProxy"), EncodableValue(true));
  EXPECT_EQ(toolsLog().size(), toolsAfterStop) << "a stop with nothing running leaves the desktop";

  EXPECT_EQ(messenger.call("checkResetProxyConfig"), EncodableValue(true));
  EXPECT_NE(
      toolsLog().substr(toolsAfterStop).find("gsettings [set] [org.gnome.system.proxy] [mode]"),
      std::string::npos);
  EXPECT_EQ(records(plugins()).size(), 1u);
}

TEST_F(PluginHandlersTest, CheckResetStopsARunningCore) {
  placeStandIn("corveln");
  ASSERT_EQ(messenger.call("startProxy", EncodableMap{}),
            EncodableValue(statusMap(true, 1088, 2022, "127.0.0.1")));
  EXPECT_EQ(messenger.call("checkResetProxyConfig"), EncodableValue(true));
  EXPECT_EQ(messenger.call("getProxyStats"),
            EncodableValue(statusMap(false, 1088, 2022, "127.0.0.1")));
  int status = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "the stopped core was reaped";
}

TEST_F(PluginHandlersTest, CoreThatEndsAtOnceFailsTheStartAndLeavesTheDesktop) {
  placeStandIn("corveln", "exit1");
  auto answer = statusMap(false, 1090, 3033, "127.0.0.1");
  answer.set("error", "Failed to start proxy");
  EXPECT_EQ(messenger.call("startProxy", kStartMap), EncodableValue(answer));
  EXPECT_EQ(toolsLog(), "");
}

TEST_F(PluginHandlersTest, MissingOrUnreadableCoreGivesTheFailureAnswer) {
  auto answer = statusMap(false, 1088, 2022, "127.0.0.1");
  answer.set("error", "Failed to start proxy");
  EXPECT_EQ(messenger.call("startProxy", kStartMap), EncodableValue(answer))
      << "nothing at plugins/corveln: the stored values stay";
  Peer::clearPaths(*plugin);
  EXPECT_EQ(messenger.call("startProxy", kStartMap), EncodableValue(answer));
  EXPECT_EQ(messenger.call("startDLNAServer", EncodableMap{}), EncodableValue(false));
  EXPECT_EQ(toolsLog(), "");
}

TEST_F(PluginHandlersTest, CoreWithoutExecutePermissionGetsIt) {
  std::filesystem::copy_file(PROCESS_TEST_CHILD, plugins() / "corveln");
  std::filesystem::permissions(plugins() / "corveln", std::filesystem::perms(0644));
  std::ofstream(plugins() / "mode.txt") << "wait\n";
  ::testing::internal::CaptureStdout();
  auto answer = messenger.call("startProxy", EncodableMap{{"userid", ""}});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(answer, EncodableValue(statusMap(true, 1088, 2022, "127.0.0.1")));
  EXPECT_NE(out.find("Set execute permission on proxy executable\n"), std::string::npos);
  EXPECT_EQ(std::filesystem::status(plugins() / "corveln").permissions(),
            std::filesystem::perms(0755));
  ASSERT_EQ(records(plugins()).size(), 1u);
  EXPECT_EQ(records(plugins())[0].size(), 11u) << "no --userid, no token for an empty id";
  EXPECT_EQ(messenger.call("stopProxy"), EncodableValue(true));
}

TEST_F(PluginHandlersTest, NotAMapStartsTheCoreWithTheDefaultIdentityOnly) {
  placeStandIn("corveln");
  EXPECT_EQ(messenger.call("startProxy", EncodableValue("x")),
            EncodableValue(statusMap(true, 1088, 2022, "127.0.0.1")));
  ASSERT_EQ(records(plugins()).size(), 1u);
  const auto record = records(plugins())[0];
  ASSERT_EQ(record.size(), 5u);
  EXPECT_EQ(record[3], "--encode");
  EXPECT_EQ(record[4].size(), 3u * (4 + 15 + 32) - 1);
}

TEST_F(PluginHandlersTest, MediaServerStartStatusAndStop) {
  placeStandIn("corvelu");
  auto status = messenger.call("getDLNAServerStatus");
  ASSERT_TRUE(status.is<EncodableMap>());
  EXPECT_EQ(*status.getIf<EncodableMap>()->find("success"), EncodableValue(false));
  EXPECT_EQ(*status.getIf<EncodableMap>()->find("sharePath"), EncodableValue(""));

  const EncodableMap page{{"deviceName", "Den - Corvelo"},
                          {"sharePath", dir.path().string()},
                          {"serverPort", "8200"},
                          {"deviceId", "mid"},
                          {"languageIsCN", false}};
  EXPECT_EQ(messenger.call("startDLNAServer", page), EncodableValue(true));
  ASSERT_EQ(records(plugins()).size(), 1u);
  EXPECT_EQ(
      records(plugins())[0],
      (std::vector<std::string>{plugins().string(), "fds=0", "corvelu", "--devicename",
                                "Den - Corvelo", "--sharepath", dir.path().string(), "--serverport",
                                "8200", "--deviceid", "mid", "--language", "0"}));
  EXPECT_EQ(messenger.call("startDLNAServer", page), EncodableValue(true));
  EXPECT_EQ(records(plugins()).size(), 1u) << "already running";

  status = messenger.call("getDLNAServerStatus");
  const auto& map = *status.getIf<EncodableMap>();
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map.begin()->first, EncodableValue("success"));
  EXPECT_EQ(*map.find("success"), EncodableValue(true));
  EXPECT_EQ(*map.find("sharePath"), EncodableValue(dir.path().string()));
  EXPECT_TRUE(map.find("shareHost")->is<std::string>());
  EXPECT_TRUE(std::filesystem::exists(dir / "logs" / "dlna.log"));

  EXPECT_EQ(messenger.call("stopDLNAServer"), EncodableValue(true));
  status = messenger.call("getDLNAServerStatus");
  EXPECT_EQ(*status.getIf<EncodableMap>()->find("success"), EncodableValue(false));
  EXPECT_EQ(*status.getIf<EncodableMap>()->find("sharePath"), EncodableValue(dir.path().string()));
  EXPECT_EQ(messenger.call("stopDLNAServer"), EncodableValue(true));
}

TEST_F(PluginHandlersTest, MediaServerThatEndsAtOnceOrIsMissingAnswersFalse) {
  EXPECT_EQ(messenger.call("startDLNAServer", EncodableMap{}), EncodableValue(false));
  placeStandIn("corvelu", "exit0");
  EXPECT_EQ(messenger.call("startDLNAServer", EncodableValue()), EncodableValue(false));
  ASSERT_EQ(records(plugins()).size(), 1u);
  EXPECT_EQ(records(plugins())[0],
            (std::vector<std::string>{plugins().string(), "fds=0", "corvelu", "--devicename",
                                      "Corvelo Device", "--sharepath", "/tmp", "--serverport",
                                      "8200", "--language", "1"}));
}

TEST(PluginRegistration, ChannelAnswersThroughTheRegisteredPlugin) {
  LoopbackMessenger messenger;
  embedding::PluginRegistrar registrar("CorvelProxyPlugin", messenger, nullptr);
  CorvelProxyPlugin::RegisterWithRegistrar(registrar);
  EXPECT_EQ(messenger.call("getProxyStats"),
            EncodableValue(statusMap(false, 1088, 2022, "127.0.0.1")));
}

namespace {

// What a call writes to standard output and standard error.
struct Written {
  EncodableValue answer;
  std::string out, err;
  bool outHas(const std::string& line) const {
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
  }
  bool errHas(const std::string& line) const {
    return ("\n" + err).find("\n" + line + "\n") != std::string::npos;
  }
};

Written callWriting(LoopbackMessenger& messenger, const std::string& method,
                    const EncodableValue& arguments = EncodableMap{}) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  Written written;
  written.answer = messenger.call(method, arguments);
  written.out = ::testing::internal::GetCapturedStdout();
  written.err = ::testing::internal::GetCapturedStderr();
  return written;
}

}  // namespace

TEST_F(PluginHandlersTest, ProxyCoreHandlersWriteTheirLines) {
  const std::string core = (plugins() / "corveln").string();
  Written missing = callWriting(messenger, "startProxy", kStartMap);
  EXPECT_TRUE(missing.errHas("Proxy executable not found at: " + core)) << missing.err;

  std::filesystem::copy_file(PROCESS_TEST_CHILD, plugins() / "corveln");
  std::filesystem::permissions(plugins() / "corveln", std::filesystem::perms(0644));
  std::ofstream(plugins() / "mode.txt") << "wait\n";
  EncodableMap badNumbers = kStartMap;
  badNumbers.set("port", "abc");
  badNumbers.set("type", "x");
  Written started = callWriting(messenger, "startProxy", badNumbers);
  EXPECT_EQ(*started.answer.getIf<EncodableMap>()->find("success"), EncodableValue(true));
  EXPECT_TRUE(started.errHas("Failed to convert port string to int: stoi")) << started.err;
  EXPECT_TRUE(started.errHas("Failed to convert type string to int: stoi")) << started.err;
  EXPECT_TRUE(started.errHas("Proxy executable does not have execute permission: " + core));
  EXPECT_TRUE(started.outHas("Set execute permission on proxy executable")) << started.out;
  EXPECT_TRUE(started.outHas("Proxy started successfully and is still running")) << started.out;
  EXPECT_TRUE(started.outHas("Proxy executable: " + core));
  EXPECT_TRUE(started.outHas("Working directory: " + plugins().string()));
  EXPECT_TRUE(std::regex_search(started.out, std::regex("(^|\n)u42-\\d{14}\n")))
      << "the token's plaintext line\n"
      << started.out;

  EXPECT_TRUE(callWriting(messenger, "startProxy").outHas("Proxy is already running"));
  Written stopped = callWriting(messenger, "stopProxy");
  EXPECT_EQ(stopped.answer, EncodableValue(true));
  EXPECT_TRUE(stopped.outHas("Proxy stopped successfully")) << stopped.out;
  EXPECT_TRUE(callWriting(messenger, "stopProxy").outHas("Proxy is not running"));
  EXPECT_TRUE(callWriting(messenger, "checkResetProxyConfig").outHas("Proxy is not running"));

  std::ofstream(plugins() / "mode.txt") << "exit1\n";
  Written ended = callWriting(messenger, "startProxy", kStartMap);
  EXPECT_TRUE(ended.errHas("Proxy started but exited immediately")) << ended.err;
  EXPECT_TRUE(ended.outHas("Proxy executable: " + core));
}

TEST_F(PluginHandlersTest, AStartThatCannotPrepareItsFoldersFailsWithItsLine) {
  placeStandIn("corveln");
  placeStandIn("corvelu");
  // A log folder below a plain file cannot be created.
  std::ofstream(dir / "file") << "x";
  setCorvelLogFolder((dir / "file" / "logs").string());
  Written proxy = callWriting(messenger, "startProxy", kStartMap);
  auto answer = statusMap(false, 1090, 3033, "127.0.0.1");
  answer.set("error", "Failed to start proxy");
  EXPECT_EQ(proxy.answer, EncodableValue(answer));
  EXPECT_EQ(proxy.err.rfind("Failed to start proxy: ", 0), 0u) << proxy.err;
  Written media = callWriting(messenger, "startDLNAServer");
  EXPECT_EQ(media.answer, EncodableValue(false));
  EXPECT_EQ(media.err.rfind("Failed to start DLNA service: ", 0), 0u) << media.err;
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
  const EncodableMap page{{"deviceName", "Den - Corvelo"},
                          {"sharePath", "/srv/a b"},
                          {"serverPort", "abc"},
                          {"languageIsCN", "no"}};
  Written started = callWriting(messenger, "startDLNAServer", page);
  EXPECT_EQ(started.answer, EncodableValue(true));
  EXPECT_TRUE(started.errHas("Failed to parse serverPort: stoi")) << started.err;
  EXPECT_TRUE(started.errHas("Failed to parse languageIsCN: stoi")) << started.err;
  EXPECT_TRUE(started.errHas("DLNA executable does not have execute permission: " + server));
  EXPECT_TRUE(started.outHas("Set execute permission on DLNA executable")) << started.out;
  EXPECT_TRUE(
      started.outHas("Starting DLNA service with arguments: --devicename Den - Corvelo "
                     "--sharepath /srv/a b --serverport 8200 --language 1"))
      << started.out;
  EXPECT_TRUE(started.outHas("DLNA service started successfully and is still running"));
  EXPECT_TRUE(started.outHas("DLNA executable: " + server));
  EXPECT_TRUE(started.outHas("Working directory: " + plugins().string()));
  EXPECT_EQ(started.out.find("--encode"), std::string::npos) << "no start token";

  EXPECT_TRUE(callWriting(messenger, "startDLNAServer").outHas("DLNA service is already running"));
  Written stopped = callWriting(messenger, "stopDLNAServer");
  EXPECT_EQ(stopped.answer, EncodableValue(true));
  EXPECT_TRUE(stopped.outHas("StopDLNAService called (Linux implementation)"));
  EXPECT_TRUE(stopped.outHas("DLNA service stopped successfully")) << stopped.out;
  Written idle = callWriting(messenger, "stopDLNAServer");
  EXPECT_TRUE(idle.outHas("StopDLNAService called (Linux implementation)"));
  EXPECT_TRUE(idle.outHas("DLNA service is not running")) << idle.out;

  std::ofstream(plugins() / "mode.txt") << "exit1\n";
  Written ended = callWriting(messenger, "startDLNAServer");
  EXPECT_EQ(ended.answer, EncodableValue(false));
  EXPECT_TRUE(ended.errHas("DLNA service started but exited immediately")) << ended.err;
}

// Takes the fixed PAC port 18082: these tests hold the port's test lock (see CMakeLists.txt).
class PluginPacPort : public PluginHandlersTest {};

TEST_F(PluginPacPort, APacModeStartServesTheFileAndNamesItToTheDesktop) {
  placeStandIn("corveln");
  const auto pac = dir / "data" / "auto.pac";
  std::filesystem::create_directories(pac.parent_path());
  std::ofstream(pac) << "function FindProxyForURL(u, h) { return \"PROXY 127.0.0.1:3033\"; }";
  EncodableMap call = kStartMap;
  call.set("usepac", 1);
  call.set("pacFilePath", pac.string());
  EXPECT_EQ(messenger.call("startProxy", call),
            EncodableValue(statusMap(true, 1090, 3033, "127.0.0.1")));
  ASSERT_EQ(records(plugins()).size(), 1u);
  const auto argv = records(plugins())[0];
  const auto option = std::find(argv.begin(), argv.end(), "--pac");
  ASSERT_NE(option, argv.end());
  EXPECT_EQ(*(option + 1), "1");

  EXPECT_EQ(toolsLog(),
            "gsettings [get] [org.gnome.system.proxy] [mode]\n"
            "gsettings [set] [org.gnome.system.proxy] [autoconfig-url] "
            "[http://127.0.0.1:18082/pac]\n"
            "dconf [write] [/system/proxy/mode] ['auto']\n"
            "gsettings [set] [org.gnome.system.proxy] [mode] [auto]\n");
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
  EXPECT_EQ(toolsLog().substr(beforeStop),
            "gsettings [set] [org.gnome.system.proxy] [mode] ['none']\n");
  EXPECT_FALSE(client.Get("/pac"));
}
