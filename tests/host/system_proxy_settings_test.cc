#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "fixtures/temp_dir.h"
#include "host_test_support.h"
#include "runner/http_file_server.h"
#include "runner/system_proxy_settings.h"

using corvelo::testing::TempDir;
using host_test::rawHttp;
using host_test::runAndRead;
using host_test::ScopedEnv;
using host_test::ToolStandIns;
using Calls = std::vector<std::vector<std::string>>;

class SystemProxySettingsTestPeer {
 public:
  static void usePacPort(SystemProxySettings& settings, int port) { settings.pacServerPort = port; }
  static const std::string& saved(const SystemProxySettings& settings) {
    return settings.savedProxySetting;
  }
  static HttpFileServer* pacServer(const SystemProxySettings& settings) {
    return settings.pacServer.get();
  }
};
using Peer = SystemProxySettingsTestPeer;

namespace {

// A desktop chosen by XDG_CURRENT_DESKTOP, tools found only among the stand-ins, and HOME in a
// temporary folder.
class DesktopTest : public ::testing::Test {
 protected:
  explicit DesktopTest(const char* desktop)
      : desktop_("XDG_CURRENT_DESKTOP", desktop),
        session_("DESKTOP_SESSION", std::nullopt),
        path_("PATH", tools_.folder()),
        home_("HOME", home.path().string()) {}

  std::unique_ptr<SystemProxySettings> make() {
    auto settings = std::make_unique<SystemProxySettings>();
    Peer::usePacPort(*settings, 0);
    return settings;
  }

  ToolStandIns tools_;
  TempDir home;

 private:
  ScopedEnv desktop_, session_, path_, home_;
};

// KDE reads its proxy settings from kioslaverc, so every read and write names that file.
const std::vector<std::string> kKdeRead = {"kreadconfig5", "--file", "kioslaverc", "--group",
                                           "Proxy Settings", "--key", "ProxyType"};
const std::vector<std::string> kKdeNotify = {"dbus-send",
                                             "--session",
                                             "--type=signal",
                                             "/KIO/Scheduler",
                                             "org.kde.KIO.Scheduler.reparseSlaveConfiguration",
                                             "string:"};
std::vector<std::string> kdeWrite(const std::string& key, const std::string& value) {
  return {"kwriteconfig5", "--file", "kioslaverc", "--group", "Proxy Settings", "--key", key, value};
}

class KdeProxy : public DesktopTest {
 protected:
  KdeProxy() : DesktopTest("KDE") {
    tools_.addRecorder("kreadconfig5", "1\n");
    tools_.addRecorder("kwriteconfig5");
    tools_.addRecorder("dbus-send");
  }
};

TEST_F(KdeProxy, ManualSetAndResetRunTheirCommandsInOrder) {
  auto settings = make();
  EXPECT_EQ(settings->desktop(), "KDE");
  EXPECT_TRUE(settings->setSystemProxy(false, "127.0.0.1", 1088, "127.0.0.1", 2022, "file:///x"));
  EXPECT_TRUE(settings->isProxySet());
  EXPECT_EQ(
      tools_.records(),
      (Calls{kKdeRead, kdeWrite("ProxyType", "1"), kdeWrite("httpProxy", "http://127.0.0.1:2022"),
             kdeWrite("httpsProxy", "http://127.0.0.1:2022"),
             kdeWrite("socksProxy", "socks://127.0.0.1:1088"), kKdeNotify}));
  EXPECT_EQ(Peer::saved(*settings), "1");
  tools_.clearRecords();
  EXPECT_TRUE(settings->resetSystemProxy());
  EXPECT_FALSE(settings->isProxySet());
  EXPECT_EQ(tools_.records(), (Calls{kdeWrite("ProxyType", "1"), kKdeNotify}));
}

TEST_F(KdeProxy, PacModeServesTheLocalFileAndNamesItsAddress) {
  TempDir data;
  data.write("auto.pac", "function FindProxyForURL(u, h) { return \"DIRECT\"; }");
  auto settings = make();
  ASSERT_TRUE(settings->setSystemProxy(true, "127.0.0.1", 1088, "127.0.0.1", 2022,
                                       "file://" + (data / "auto.pac").string()));
  HttpFileServer* server = Peer::pacServer(*settings);
  ASSERT_NE(server, nullptr);
  auto calls = tools_.records();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], kKdeRead);
  EXPECT_EQ(calls[1], kdeWrite("ProxyType", "2"));
  const std::string address = calls[2].back();
  ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;
  EXPECT_EQ(calls[2], kdeWrite("Proxy Config Script", address));
  EXPECT_EQ(calls[3], kKdeNotify);
  int port = std::stoi(address.substr(17));
  EXPECT_EQ(address, "http://127.0.0.1:" + std::to_string(port) + "/pac");
  auto answer = rawHttp(port, "GET /pac HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find("return \"DIRECT\""), std::string::npos);

  // A second set while serving re-reads the file and names the same address.
  data.write("auto.pac", "changed");
  tools_.clearRecords();
  ASSERT_TRUE(settings->setSystemProxy(true, "127.0.0.1", 1088, "127.0.0.1", 2022,
                                       "file://" + (data / "auto.pac").string()));
  // Ours is in place, so the type is not read again.
  EXPECT_EQ(tools_.records()[1], kdeWrite("Proxy Config Script", address));
  EXPECT_EQ(Peer::pacServer(*settings), server);
  answer = rawHttp(port, "GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(answer->substr(answer->size() - 7), "changed");

  // The reset stops and removes the server.
  EXPECT_TRUE(settings->resetSystemProxy());
  EXPECT_EQ(Peer::pacServer(*settings), nullptr);
  EXPECT_FALSE(rawHttp(port, "GET / HTTP/1.1\r\n\r\n"));
}

TEST_F(KdeProxy, PacAddressesThatAreNotFilesAndEmptyOnesAreHandedOverOrIgnored) {
  auto settings = make();
  ASSERT_TRUE(settings->setSystemProxy(true, "127.0.0.1", 1, "127.0.0.1", 2,
                                       "http://example.invalid/proxy.pac"));
  EXPECT_EQ(tools_.records()[2],
            kdeWrite("Proxy Config Script", "http://example.invalid/proxy.pac"));
  EXPECT_EQ(Peer::pacServer(*settings), nullptr);
  tools_.clearRecords();
  // usePac with no address is a manual set.
  ASSERT_TRUE(settings->setSystemProxy(true, "127.0.0.1", 1, "127.0.0.1", 2, ""));
  EXPECT_EQ(tools_.records()[0], kdeWrite("ProxyType", "1"));
}

TEST_F(KdeProxy, EmptyReadsResetToZero) {
  for (const char* output : {"", "\n", "\r\n"}) {
    tools_.addRecorder("kreadconfig5", output);
    auto settings = make();
    settings->setSystemProxy(false, "h", 1, "h", 2, "");
    EXPECT_EQ(Peer::saved(*settings), "") << output;
    tools_.clearRecords();
    settings->resetSystemProxy();
    EXPECT_EQ(tools_.records(), (Calls{kdeWrite("ProxyType", "0"), kKdeNotify}));
  }
}

TEST_F(KdeProxy, AResetWithoutASetRestoresTheDefault) {
  auto settings = make();
  EXPECT_TRUE(settings->resetSystemProxy());
  EXPECT_EQ(tools_.records(), (Calls{kdeWrite("ProxyType", "0"), kKdeNotify}));
}

TEST_F(KdeProxy, HostsWithBlanksAndQuotesReachTheToolAsOneArgument) {
  auto settings = make();
  const std::string host = "a b'c\"d $(touch x);e";
  settings->setSystemProxy(false, host, 1, host, 2, "");
  auto calls = tools_.records();
  EXPECT_EQ(calls[2], kdeWrite("httpProxy", "http://" + host + ":2"));
  EXPECT_EQ(calls[4], kdeWrite("socksProxy", "socks://" + host + ":1"));
  EXPECT_FALSE(std::filesystem::exists("x"));
}

TEST_F(KdeProxy, MissingToolsDoNotStopTheSequence) {
  ToolStandIns none;
  ScopedEnv path("PATH", none.folder());
  auto settings = make();
  EXPECT_TRUE(settings->setSystemProxy(false, "h", 1, "h", 2, ""));
  EXPECT_TRUE(settings->resetSystemProxy());
}

TEST_F(KdeProxy, ABusyPacPortMakesTheServerTakeAFreeOneAndNameIt) {
  TempDir data;
  data.write("auto.pac", "x");
  // A socket without SO_REUSEPORT keeps the server's bind to that port from succeeding.
  int busy = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  listen(busy, 1);
  socklen_t length = sizeof(address);
  getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length);
  const int taken = ntohs(address.sin_port);

  auto settings = make();
  Peer::usePacPort(*settings, taken);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(
      settings->setSystemProxy(true, "h", 1, "h", 2, "file://" + (data / "auto.pac").string()));
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string named = tools_.records()[2].back();
  const int port = std::stoi(named.substr(17));
  EXPECT_NE(port, taken);
  EXPECT_EQ(named, "http://127.0.0.1:" + std::to_string(port) + "/pac");
  EXPECT_NE(out.find("PAC port " + std::to_string(taken) +
                     " is in use, serving the PAC file on port " + std::to_string(port)),
            std::string::npos)
      << out;
  EXPECT_TRUE(rawHttp(port, "GET / HTTP/1.1\r\n\r\n"));
  close(busy);
}

TEST_F(KdeProxy, TheDestructorResetsASetProxy) {
  {
    auto settings = make();
    settings->setSystemProxy(false, "h", 1, "h", 2, "");
    tools_.clearRecords();
  }
  EXPECT_EQ(tools_.records(), (Calls{kdeWrite("ProxyType", "1"), kKdeNotify}));
  tools_.clearRecords();
  { auto settings = make(); }
  EXPECT_TRUE(tools_.records().empty());
}

// GNOME: the real gsettings on a keyfile backend in a temporary folder, and the real dconf on a
// private bus of its own; both are wrapped to record their argument vectors.
class GnomeProxy : public DesktopTest {
 protected:
  GnomeProxy()
      : DesktopTest("ubuntu:GNOME"),
        backend_("GSETTINGS_BACKEND", "keyfile"),
        config_("XDG_CONFIG_HOME", (home / ".config").string()) {
    tools_.addWrapper("gsettings", "/usr/bin/gsettings");
    tools_.addWrapper("dconf", "dbus-run-session -- /usr/bin/dconf 2>/dev/null");
    tools_.addLink("dbus-run-session", "/usr/bin/dbus-run-session");
    tools_.addLink("dbus-daemon", "/usr/bin/dbus-daemon");
  }

  static std::string get(const std::string& schema, const std::string& key) {
    std::string value = runAndRead({"/usr/bin/gsettings", "get", schema, key});
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
  static std::string dconfRead(const std::string& key) {
    std::string value = runAndRead({"/usr/bin/dconf", "read", key});
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
  static std::vector<std::string> gset(const std::string& schema, const std::string& key,
                                       const std::string& value) {
    return {"gsettings", "set", schema, key, value};
  }
  static std::vector<std::string> dwrite(const std::string& value) {
    return {"dconf", "write", "/system/proxy/mode", value};
  }
  const std::vector<std::string> kModeRead = {"gsettings", "get", "org.gnome.system.proxy", "mode"};

 private:
  ScopedEnv backend_, config_;
};

TEST_F(GnomeProxy, ManualSetWritesHostsPortsAndModeAndResetRestoresTheMode) {
  auto settings = make();
  EXPECT_EQ(settings->desktop(), "GNOME");
  ASSERT_TRUE(settings->setSystemProxy(false, "127.0.0.1", 1088, "127.0.0.2", 2022, ""));
  EXPECT_EQ(tools_.records(),
            (Calls{kModeRead, gset("org.gnome.system.proxy.http", "host", "127.0.0.2"),
                   gset("org.gnome.system.proxy.http", "port", "2022"),
                   gset("org.gnome.system.proxy.https", "host", "127.0.0.2"),
                   gset("org.gnome.system.proxy.https", "port", "2022"),
                   gset("org.gnome.system.proxy.socks", "host", "127.0.0.1"),
                   gset("org.gnome.system.proxy.socks", "port", "1088"),
                   gset("org.gnome.system.proxy.http", "enabled", "true"), dwrite("'manual'"),
                   gset("org.gnome.system.proxy", "mode", "manual")}));
  EXPECT_EQ(Peer::saved(*settings), "'none'");
  EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'manual'");
  EXPECT_EQ(get("org.gnome.system.proxy.http", "host"), "'127.0.0.2'");
  EXPECT_EQ(get("org.gnome.system.proxy.http", "port"), "2022");
  EXPECT_EQ(get("org.gnome.system.proxy.https", "port"), "2022");
  EXPECT_EQ(get("org.gnome.system.proxy.socks", "host"), "'127.0.0.1'");
  EXPECT_EQ(get("org.gnome.system.proxy.socks", "port"), "1088");
  EXPECT_EQ(get("org.gnome.system.proxy.http", "enabled"), "true");
  EXPECT_EQ(dconfRead("/system/proxy/mode"), "'manual'");

  tools_.clearRecords();
  ASSERT_TRUE(settings->resetSystemProxy());
  EXPECT_EQ(tools_.records(), (Calls{gset("org.gnome.system.proxy", "mode", "'none'")}));
  EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'none'");
  // Only the mode goes back.
  EXPECT_EQ(get("org.gnome.system.proxy.http", "host"), "'127.0.0.2'");
}

TEST_F(GnomeProxy, TwoSetsWithoutAResetRestoreTheModeFoundBeforeTheFirst) {
  runAndRead({"/usr/bin/gsettings", "set", "org.gnome.system.proxy", "mode", "auto"});
  auto settings = make();
  settings->setSystemProxy(false, "127.0.0.1", 1088, "127.0.0.1", 2022, "");
  tools_.clearRecords();
  settings->setSystemProxy(false, "127.0.0.1", 1089, "127.0.0.1", 2023, "");
  EXPECT_NE(tools_.records().front(), kModeRead) << "ours is in place: nothing is read";
  EXPECT_EQ(Peer::saved(*settings), "'auto'");
  settings->resetSystemProxy();
  EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'auto'");
  // A second reset without a set restores the same value again.
  settings->resetSystemProxy();
  EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'auto'");
  // After the reset the next set reads again.
  runAndRead({"/usr/bin/gsettings", "set", "org.gnome.system.proxy", "mode", "none"});
  settings->setSystemProxy(false, "127.0.0.1", 1088, "127.0.0.1", 2022, "");
  EXPECT_EQ(Peer::saved(*settings), "'none'");
}

TEST_F(GnomeProxy, PacModeNamesTheServedFile) {
  TempDir data;
  data.write("auto.pac", "function FindProxyForURL(u, h) { return \"PROXY 127.0.0.1:2022\"; }");
  auto settings = make();
  ASSERT_TRUE(settings->setSystemProxy(true, "127.0.0.1", 1088, "127.0.0.1", 2022,
                                       "file://" + (data / "auto.pac").string()));
  std::string url = get("org.gnome.system.proxy", "autoconfig-url");
  ASSERT_EQ(url.rfind("'http://127.0.0.1:", 0), 0u) << url;
  std::string address = url.substr(1, url.size() - 2);
  auto calls = tools_.records();
  EXPECT_EQ(calls, (Calls{kModeRead, gset("org.gnome.system.proxy", "autoconfig-url", address),
                          dwrite("'auto'"), gset("org.gnome.system.proxy", "mode", "auto")}));
  EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'auto'");
  EXPECT_EQ(dconfRead("/system/proxy/mode"), "'auto'");
  int port = std::stoi(address.substr(17));
  auto answer = rawHttp(port, "GET /pac HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find("PROXY 127.0.0.1:2022"), std::string::npos);
  settings->resetSystemProxy();
  EXPECT_FALSE(rawHttp(port, "GET /pac HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'none'");
}

TEST_F(GnomeProxy, AnAddressWithQuotesAndBlanksReachesGsettingsUnchanged) {
  auto settings = make();
  const std::string pac = "http://h/x y'z\".pac";
  settings->setSystemProxy(true, "127.0.0.1", 1, "127.0.0.1", 2, pac);
  EXPECT_EQ(tools_.records()[1], gset("org.gnome.system.proxy", "autoconfig-url", pac));
}

TEST_F(GnomeProxy, NothingReadMeansNoneOnReset) {
  tools_.addRecorder("gsettings");  // prints nothing
  auto settings = make();
  settings->setSystemProxy(false, "h", 1, "h", 2, "");
  EXPECT_EQ(Peer::saved(*settings), "");
  tools_.clearRecords();
  settings->resetSystemProxy();
  EXPECT_EQ(tools_.records(), (Calls{gset("org.gnome.system.proxy", "mode", "none")}));
}

TEST(DesktopDetection, FirstMatchingRuleDecides) {
  struct Case {
    std::optional<std::string> current, session;
    bool gsettings, kwriteconfig;
    const char* expected;
  } cases[] = {
      {"ubuntu:GNOME", std::nullopt, false, false, "GNOME"},
      {"KDE", "gnome", false, false, "KDE"},
      {"XFCE", std::nullopt, true, false, "XFCE"},
      {"X-Cinnamon", "xfce", true, false, "XFCE"},
      {"gnome", "plasma-kde", false, false, "KDE"},
      {"gnome", std::nullopt, false, false, "UNKNOWN"},
      {"GNOME-Classic:GNOME", "kde", false, false, "GNOME"},
      {std::nullopt, "gnome-xorg", false, false, "GNOME"},
      {std::nullopt, "LXDE", true, true, "GNOME"},
      {"LXQt", std::nullopt, false, true, "KDE"},
      {std::nullopt, std::nullopt, false, false, "UNKNOWN"},
      {"", "", false, false, "UNKNOWN"},
  };
  for (const auto& c : cases) {
    ToolStandIns tools;  // no `which` on this PATH: the tools are looked up without it
    if (c.gsettings) tools.addRecorder("gsettings");
    if (c.kwriteconfig) tools.addRecorder("kwriteconfig5");
    ScopedEnv path("PATH", tools.folder());
    ScopedEnv current("XDG_CURRENT_DESKTOP", c.current);
    ScopedEnv session("DESKTOP_SESSION", c.session);
    testing::internal::CaptureStdout();
    SystemProxySettings settings;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(settings.desktop(), c.expected)
        << c.current.value_or("-") << " " << c.session.value_or("-");
    EXPECT_EQ(out, std::string("Detected desktop environment: ") + c.expected + "\n");
  }
}

TEST(DesktopDetection, OnlyAnExecutableFileOnPathCountsAsInstalled) {
  enum class Entry { executable, plainFile, folder };
  struct Case {
    Entry entry;
    bool laterFolderHasIt;
    const char* expected;
  } cases[] = {
      {Entry::executable, false, "GNOME"},
      {Entry::plainFile, false, "UNKNOWN"},
      {Entry::folder, false, "UNKNOWN"},
      {Entry::plainFile, true, "GNOME"},
      {Entry::folder, true, "GNOME"},
  };
  for (const auto& c : cases) {
    TempDir first;
    const auto tool = first / "gsettings";
    if (c.entry == Entry::folder) {
      std::filesystem::create_directory(tool);
    } else {
      std::ofstream(tool) << "#!/bin/sh\n";
      if (c.entry == Entry::executable) std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    }
    ToolStandIns later;
    if (c.laterFolderHasIt) later.addRecorder("gsettings");
    ScopedEnv path("PATH", first.path().string() + "::" + later.folder());
    ScopedEnv current("XDG_CURRENT_DESKTOP", std::nullopt);
    ScopedEnv session("DESKTOP_SESSION", std::nullopt);
    testing::internal::CaptureStdout();
    SystemProxySettings settings;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(settings.desktop(), c.expected) << int(c.entry) << " " << c.laterFolderHasIt;
  }
}

TEST(ExecuteCommand, ReturnsTheOutputAndIgnoresTheStatus) {
  TempDir home;
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", "XFCE");
  SystemProxySettings settings;
  EXPECT_EQ(settings.executeCommand("printf", {"%s|", "a b", "'q\"", ""}), "a b|'q\"||");
  EXPECT_EQ(settings.executeCommand("sh", {"-c", "echo out; echo err >&2; exit 3"}), "out\n");
  EXPECT_EQ(settings.executeCommand("corvelo-no-such-tool", {"x"}), "");
  std::string big = settings.executeCommand("head", {"-c", "300000", "/dev/zero"});
  EXPECT_EQ(big.size(), 300000u);
}

}  // namespace
