#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "embedding/binary_messenger.h"
#include "embedding/plugin_registry.h"
#include "embedding/standard_codec.h"
#include "fixtures/temp_dir.h"
#include "host_test_support.h"
#include "fixtures/direct_messenger.h"
#include "runner/corvel_proxy_plugin.h"
#include "corvelo_build_paths.h"
#include "corvelo_test_programs.h"

using embedding::EncodableList;
using embedding::EncodableMap;
using embedding::EncodableValue;
using host_test::ScopedEnv;

class CorvelProxyPluginTestPeer {
 public:
  // Points the plugin at stand-in executables in folder/plugins.
  static void placeIn(CorvelProxyPlugin& plugin, const std::filesystem::path& folder) {
    plugin.proxyPath = (folder / "plugins" / "corveln").string();
    plugin.dlnaPath = (folder / "plugins" / "corvelu").string();
  }
};

namespace {

using corvelo::testing::DirectMessenger;

// The plugin registered on its channel in a quiet desktop: XFCE with HOME in a temporary
// folder, so that nothing but environment scripts there could ever change.
class ProxyChannel : public ::testing::Test {
 protected:
  // Members are built in declaration order, so home exists before home_ reads its path. Both
  // variables are set before the body runs, so the registration and its printed lines already see
  // XFCE and the temporary HOME.
  ProxyChannel() : desktop_("XDG_CURRENT_DESKTOP", "XFCE"), home_("HOME", home.path().string()) {
    // Registration prints its lines to stdout; capturing them here lets the first test compare
    // them exactly.
    testing::internal::CaptureStdout();
    plugin_ =
        &CorvelProxyPlugin::RegisterWithRegistrar(registry_.registrarForPlugin("CorvelProxyPlugin"));
    constructorOutput = testing::internal::GetCapturedStdout();
  }
  // The registered plugin lives on; what it started ends with the test.
  ~ProxyChannel() override { plugin_->Shutdown(); }

  // The reply callback only fills locals, and the main loop is run until it has fired. If it never
  // fires, the EXPECT fails and empty bytes are decoded.
  embedding::MethodResponse call(const std::string& method, const EncodableValue& arguments) {
    std::vector<uint8_t> replyBytes;
    bool replied = false;
    messenger_.send("corvel.proxy",
                    embedding::StandardMethodCodec::encodeMethodCall({method, arguments}),
                    [&](std::vector<uint8_t> bytes) {
                      replyBytes = std::move(bytes);
                      replied = true;
                    });
    // The method name is added to the failure message, so a test that sends many methods shows
    // which one got no reply.
    EXPECT_TRUE(DirectMessenger::runMainLoopUntil([&] { return replied; })) << method;
    return embedding::StandardMethodCodec::decodeResponse(replyBytes);
  }

  // The value of a success answer; any other answer fails the test.
  EncodableValue value(const std::string& method,
                       const EncodableValue& arguments = EncodableMap{}) {
    auto response = call(method, arguments);
    auto* success = std::get_if<embedding::MethodSuccess>(&response);
    EXPECT_NE(success, nullptr) << method << " was not answered with success";
    return success ? success->value : EncodableValue();
  }

  // Gives the keys in the map's own iteration order, which the key-order tests compare. Every key
  // must be a string, because each one is dereferenced as a string.
  static std::vector<std::string> keys(const EncodableValue& value) {
    std::vector<std::string> names;
    if (auto* map = value.getIf<EncodableMap>()) {
      for (const auto& [key, entry] : *map) names.push_back(*key.getIf<std::string>());
    }
    return names;
  }

  corvelo::testing::TempDir home;
  std::string constructorOutput;
  CorvelProxyPlugin* plugin_ = nullptr;

 private:
  ScopedEnv desktop_, home_;

 protected:
  // messenger_ is declared before registry_, which takes it by reference in its initializer.
  DirectMessenger messenger_;
  embedding::PluginRegistry registry_{messenger_, nullptr};
};

TEST_F(ProxyChannel, RegistersOnItsChannelAndTellsWhereTheExecutablesAre) {
  EXPECT_TRUE(messenger_.has("corvel.proxy"));
  // The folder of the running binary, wherever the build was moved to.
  const std::string folder = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  EXPECT_EQ(constructorOutput,
            "CorvelProxyPlugin constructor called\n"
            "Detected desktop environment: XFCE\n"
            "Proxy path: " +
                folder +
                "/plugins/corveln\n"
                "DLNA path: " +
                folder + "/plugins/corvelu\n");
}

TEST_F(ProxyChannel, UnknownMethodsAreAnsweredTrueWithAStubLine) {
  // Method names are matched exactly: a change of case, a trailing space or the empty name each
  // fall through to the stub.
  for (const char* method : {"fooBar", "StartProxy", "getproxystats", "", "startProxy "}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(value(method), EncodableValue(true)) << method;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string(method) + " called (Linux implementation - stub)\n");
  }
}

TEST_F(ProxyChannel, StatusBeforeAnyStart) {
  // With nothing started, the map reports success false next to the default ports 1088 and 2022 on
  // 127.0.0.1.
  EXPECT_EQ(value("getProxyStats"), EncodableValue(EncodableMap{{"success", false},
                                                                {"remotePort", int32_t{1088}},
                                                                {"httpPort", int32_t{2022}},
                                                                {"localHost", "127.0.0.1"}}));
  auto dlna = value("getDLNAServerStatus");
  EXPECT_EQ(keys(dlna), (std::vector<std::string>{"success", "sharePath", "shareHost"}));
  auto& map = *dlna.getIf<EncodableMap>();
  EXPECT_EQ(*map.find("success"), EncodableValue(false));
  EXPECT_EQ(*map.find("sharePath"), EncodableValue(""));
  // Only the type of shareHost is checked, not its value.
  EXPECT_TRUE(map.find("shareHost")->is<std::string>());
}

TEST_F(ProxyChannel, StopsAndResetWhileNothingRunsAnswerTrue) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(value("stopProxy"), EncodableValue(true));
  EXPECT_EQ(value("stopDLNAServer"), EncodableValue(true));
  EXPECT_EQ(value("checkResetProxyConfig"), EncodableValue(true));
  testing::internal::GetCapturedStdout();
}

TEST_F(ProxyChannel, NetworkStatsCarryTheirKeysInOrderAs64BitIntegers) {
  // A second call, made after the first has been answered, must keep the same keys and the same
  // 64-bit types.
  for (int i = 0; i < 2; ++i) {
    auto stats = value("getNetworkStats");
    EXPECT_EQ(keys(stats), (std::vector<std::string>{"isProxyRunning", "bytesIn", "bytesOut",
                                                     "downloadSpeed", "uploadSpeed", "success"}));
    auto& map = *stats.getIf<EncodableMap>();
    EXPECT_EQ(*map.find("isProxyRunning"), EncodableValue(false));
    EXPECT_EQ(*map.find("success"), EncodableValue(true));
    for (const char* key : {"bytesIn", "bytesOut", "downloadSpeed", "uploadSpeed"}) {
      EXPECT_TRUE(map.find(key)->is<int64_t>()) << key;
    }
  }
}

TEST_F(ProxyChannel, DnsListIsSortedNewlineJoinedText) {
  auto dns = value("getDNSList");
  EXPECT_EQ(keys(dns), (std::vector<std::string>{"success", "dnsEntries"}));
  auto& map = *dns.getIf<EncodableMap>();
  EXPECT_EQ(*map.find("success"), EncodableValue(true));
  const std::string entries = *map.find("dnsEntries")->getIf<std::string>();
  ASSERT_FALSE(entries.empty());
  // A trailing newline would split into an empty last line, so it is refused outright.
  EXPECT_NE(entries.back(), '\n');
  std::vector<std::string> lines;
  size_t start = 0;
  // For "a\nb" the loop takes "a" and leaves start at 2; the line after the loop then takes "b".
  for (size_t end; (end = entries.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(entries.substr(start, end - start));
  }
  lines.push_back(entries.substr(start));
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
  // In a sorted list equal lines sit next to each other, so no adjacent pair being equal means no
  // line appears twice.
  EXPECT_EQ(std::adjacent_find(lines.begin(), lines.end()), lines.end());
}

TEST_F(ProxyChannel, ArgumentsOfTheWrongShapeNeverCrashAndAnswerWithinTheEnvelope) {
  // The shapes are null, a list, a bare string, an integer above 32 bits, and a map with wrongly
  // typed values and one non-string key.
  const EncodableValue shapes[] = {
      EncodableValue(),
      EncodableValue(EncodableList{1, "a"}),
      EncodableValue("startProxy"),
      EncodableValue(int64_t{1} << 40),
      EncodableValue(EncodableMap{{"usepac", true},
                                  {"port", "abc"},
                                  {"type", EncodableList{}},
                                  {"httpPort", "2022"},
                                  {"socksPort", 3.5},
                                  {1, 2},
                                  {"serverPort", "99999999999"},
                                  {"languageIsCN", EncodableMap{}}}),
  };
  // Stand-ins of both executables, so every shape is really read and started with.
  std::filesystem::create_directories(home / "host" / "plugins");
  // Both executable names point at the same test child program, so starting either one really
  // launches a process.
  for (const char* name : {"corveln", "corvelu"}) {
    std::filesystem::create_symlink(PROCESS_TEST_CHILD, home / "host" / "plugins" / name);
  }
  std::ofstream(home / "host" / "plugins" / "mode.txt") << "wait\n";
  CorvelProxyPluginTestPeer::placeIn(*plugin_, home / "host");
  // The deployment file from the source tree is used, so that the start paths read a real
  // configuration.
  ScopedEnv deployment("CORVELO_DEPLOYMENT", CORVELO_SOURCE_DIR "/assets/deployment.json");
  // The plugin's logs for every shape are swallowed here and thrown away after the loop.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (const auto& arguments : shapes) {
    // startProxy answers a map with success true for every shape, and startDLNAServer answers
    // plain true.
    auto start = value("startProxy", arguments);
    ASSERT_TRUE(start.is<EncodableMap>());
    EXPECT_EQ(*start.getIf<EncodableMap>()->find("success"), EncodableValue(true));
    EXPECT_EQ(value("startDLNAServer", arguments), EncodableValue(true));
    for (const char* method : {"stopProxy", "getProxyStats", "stopDLNAServer", "getNetworkStats",
                               "getDLNAServerStatus", "getDNSList", "checkResetProxyConfig"}) {
      // The remaining methods only need to answer inside the success envelope; their values are
      // not checked for these shapes.
      auto response = call(method, arguments);
      EXPECT_TRUE(std::holds_alternative<embedding::MethodSuccess>(response)) << method;
    }
  }
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
}

}  // namespace
