#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "fixtures/temp_dir.h"
#include "host_test_support.h"
#include "loopback_port.h"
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
  static std::string saved(const SystemProxySettings& settings, const std::string& key) {
    return desktop_proxy::valueOf(settings.saved, key);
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
std::vector<std::string> kdeRead(const std::string& key) {
  return {"kreadconfig5", "--file", "kioslaverc", "--group", "Proxy Settings", "--key", key};
}
// A set or reset first reads every key a set writes.
Calls kdeReads() {
  Calls calls;
  for (const auto& key : desktop_proxy::kdeKeys()) calls.push_back(kdeRead(key));
  return calls;
}
const std::vector<std::string> kKdeNotify = {"dbus-send",
                                             "--session",
                                             "--type=signal",
                                             "/KIO/Scheduler",
                                             "org.kde.KIO.Scheduler.reparseSlaveConfiguration",
                                             "string:"};
std::vector<std::string> kdeWrite(const std::string& key, const std::string& value) {
  return {"kwriteconfig5",  "--file", "kioslaverc", "--group",
          "Proxy Settings", "--key",  key,          value};
}
Calls concat(Calls a, const Calls& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Plays a host killed after each number of writes of a set and of a reset, then has a fresh
// host put back what the record named when the first write was due: the desktop must be the
// user's again (`every` reads it whole) whatever the moment of the kill. A killed host writes
// nothing more, so one set and one reset whose stand-in keeps the desktop after each write
// give every moment a kill can leave.
void expectEveryKillRecoverable(ToolStandIns& tools,
                                const std::function<std::unique_ptr<SystemProxySettings>()>& make,
                                const std::function<std::vector<std::string>()>& every,
                                const std::string& pacFile) {
  const auto users = every();
  for (bool pac : {false, true}) {
    const std::string mode = pac ? "PAC " : "manual ";
    desktop_proxy::Setting recordedSaved;
    desktop_proxy::OurProxy recordedOurs;
    bool recorded = false;
    int setWrites = 0;
    {
      auto host = make();
      host->onBeforeWrites([&] {
        recordedSaved = host->savedSetting();
        recordedOurs = host->given();
        recorded = true;
        EXPECT_EQ(every(), users) << mode << "set: the record comes before any write";
        return std::string();
      });
      tools.keepEveryWrite();
      ASSERT_TRUE(host->setSystemProxy(pac, "127.0.0.1", 1088, "127.0.0.1", 2022, pacFile));
      setWrites = tools.keptWrites();
      ASSERT_TRUE(host->resetSystemProxy());
      EXPECT_EQ(every(), users) << mode << "reset";
    }
    const int writes = tools.keptWrites();
    tools.stopKeeping();
    ASSERT_TRUE(recorded) << mode;
    // Enough writes on either side for a kill to come between two of them.
    EXPECT_GE(setWrites, 2) << mode;
    EXPECT_GE(writes - setWrites, 2) << mode;
    for (int n = 0; n <= writes; ++n) {
      const std::string moment =
          mode +
          (n <= setWrites ? "set killed after " + std::to_string(n)
                          : "reset killed after " + std::to_string(n - setWrites)) +
          " writes";
      tools.restoreWrite(n);
      if (n > 0 && n < writes) {
        EXPECT_NE(every(), users) << moment << ": in the middle";
      }
      auto next = make();
      next->useSavedSetting(recordedSaved);
      EXPECT_TRUE(next->resetSystemProxy(recordedOurs)) << moment;
      EXPECT_EQ(every(), users) << moment;
    }
  }
}

// The user turns the key that puts a proxy in force (GNOME's mode, KDE's ProxyType) to each of
// `choices` while a set of ours is in force: the reset leaves that choice and gives every other
// key that still holds ours its value from before (`every` reads the keys, that key last).
void expectTheUsersChoiceStays(const std::function<std::unique_ptr<SystemProxySettings>()>& make,
                               const std::function<std::vector<std::string>()>& every,
                               const std::function<void(const std::string&)>& choose,
                               const std::vector<std::pair<bool, std::string>>& choices,
                               const std::string& pacFile, const std::string& usersOwn) {
  const auto users = every();
  for (const auto& [pac, choice] : choices) {
    auto settings = make();
    ASSERT_TRUE(settings->setSystemProxy(pac, "127.0.0.1", 1088, "127.0.0.1", 2022, pacFile));
    choose(choice);
    const std::string chosen = every().back();
    ASSERT_TRUE(settings->resetSystemProxy());
    auto expected = users;
    expected.back() = chosen;
    EXPECT_EQ(every(), expected) << pac << " " << choice;
    EXPECT_FALSE(settings->isProxySet());
    choose(usersOwn);
  }
}

// KDE with stand-ins of its tools that keep the values they are given.
class KdeProxy : public DesktopTest {
 protected:
  KdeProxy() : DesktopTest("KDE") {
    tools_.addKdeConfig();
    tools_.addRecorder("dbus-send");
  }
  // An office desktop: the user's own manual proxy.
  void presetCorporateProxy() {
    tools_.setKdeValue("ProxyType", "1");
    tools_.setKdeValue("httpProxy", "http://corp.example:8080");
    tools_.setKdeValue("httpsProxy", "http://corp.example:8080");
  }
  // Every key a set writes, in the order of kdeKeys().
  std::vector<std::string> everyKey() const {
    std::vector<std::string> values;
    for (const auto& key : desktop_proxy::kdeKeys()) values.push_back(tools_.kdeValue(key));
    return values;
  }
};

TEST_F(KdeProxy, ATypeTheUserChoseWhileConnectedStaysAndEveryKeyStillOursGoesBack) {
  presetCorporateProxy();
  tools_.setKdeValue("Proxy Config Script", "http://wpad.corp.example/wpad.dat");
  TempDir data;
  data.write("auto.pac", "x");
  // Off, the office's PAC file, the office's proxy again.
  expectTheUsersChoiceStays(
      [this] { return make(); }, [this] { return everyKey(); },
      [this](const std::string& type) { tools_.setKdeValue("ProxyType", type); },
      {{false, "0"}, {false, "2"}, {true, "1"}, {true, "0"}},
      "file://" + (data / "auto.pac").string(), "1");
}

TEST_F(KdeProxy, WritesThatFailOrAreRefusedFailTheSetAndTheReset) {
  presetCorporateProxy();
  const auto users = everyKey();
  // A failure status, and a desktop that takes nothing though the tool ends with 0 (by their
  // paths, as the stand-ins' folder is all there is on PATH).
  for (const char* refusing : {"/bin/false", "/bin/true"}) {
    tools_.addKdeConfig();
    auto settings = make();
    ASSERT_TRUE(settings->setSystemProxy(false, "127.0.0.1", 1088, "127.0.0.1", 2022, ""));
    tools_.addWrapper("kwriteconfig5", refusing);
    EXPECT_FALSE(settings->resetSystemProxy()) << refusing;
    EXPECT_TRUE(settings->isProxySet()) << "the desktop still names our proxy";
    tools_.addKdeConfig();
    EXPECT_TRUE(settings->resetSystemProxy());
    EXPECT_EQ(everyKey(), users);
    tools_.addWrapper("kwriteconfig5", refusing);
    auto other = make();
    EXPECT_FALSE(other->setSystemProxy(false, "127.0.0.1", 1088, "127.0.0.1", 2022, ""))
        << refusing;
    EXPECT_FALSE(other->isProxySet());
  }
  ToolStandIns none;
  ScopedEnv path("PATH", none.folder());
  EXPECT_FALSE(make()->setSystemProxy(false, "127.0.0.1", 1088, "127.0.0.1", 2022, ""))
      << "no tools at all";
}

TEST_F(KdeProxy, AHostKilledBetweenAnyTwoWritesLeavesWhatTheRecordPutsBack) {
  presetCorporateProxy();
  tools_.setKdeValue("Proxy Config Script", "http://wpad.corp.example/wpad.dat");
  TempDir data;
  data.write("auto.pac", "x");
  expectEveryKillRecoverable(
      tools_, [this] { return make(); }, [this] { return everyKey(); },
      "file://" + (data / "auto.pac").string());
}

TEST_F(KdeProxy, ManualSetSavesEveryKeyAndTheResetPutsThemAllBack) {
  presetCorporateProxy();
  auto settings = make();
  EXPECT_EQ(settings->desktop(), "KDE");
  EXPECT_TRUE(settings->setSystemProxy(false, "127.0.0.1", 1088, "127.0.0.1", 2022, "file:///x"));
  EXPECT_TRUE(settings->isProxySet());
  // ProxyType comes last, and what the desktop took is read back.
  EXPECT_EQ(tools_.records(),
            concat(concat(kdeReads(), Calls{kdeWrite("httpProxy", "http://127.0.0.1:2022"),
                                            kdeWrite("httpsProxy", "http://127.0.0.1:2022"),
                                            kdeWrite("socksProxy", "socks://127.0.0.1:1088"),
                                            kdeWrite("ProxyType", "1"), kKdeNotify}),
                   kdeReads()));
  EXPECT_EQ(Peer::saved(*settings, "httpProxy"), "http://corp.example:8080");
  EXPECT_EQ(tools_.kdeValue("httpProxy"), "http://127.0.0.1:2022");
  tools_.clearRecords();
  EXPECT_TRUE(settings->resetSystemProxy());
  EXPECT_FALSE(settings->isProxySet());
  // Only the keys that hold ours go back (ProxyType was 1 before, too).
  EXPECT_EQ(tools_.records(),
            concat(concat(kdeReads(), Calls{kdeWrite("httpProxy", "http://corp.example:8080"),
                                            kdeWrite("httpsProxy", "http://corp.example:8080"),
                                            kdeWrite("socksProxy", ""), kKdeNotify}),
                   kdeReads()));
  EXPECT_EQ(tools_.kdeValue("ProxyType"), "1");
  EXPECT_EQ(tools_.kdeValue("httpsProxy"), "http://corp.example:8080");
  EXPECT_EQ(tools_.kdeValue("socksProxy"), "");
}

// Only what a record names (here the port the caller names, as a killed host's record does) is
// ours: the built-in ports and PAC address are the user's unless a record says we set them.
TEST_F(KdeProxy, AResetLeavesASettingThatDoesNotNameOurProxyAsItIs) {
  struct Case {
    const char* type;
    const char* http;
    const char* script;
    bool ours;
  } cases[] = {
      {"1", "http://corp.example:8080", "", false},
      {"1", "http://127.0.0.1:8080", "", false},  // another local proxy of the user's
      {"2", "", "http://wpad.corp.example/wpad.dat", false},
      {"0", "http://127.0.0.1:3033", "", false},  // names us, but is switched off
      {"1", "http://127.0.0.1:2022", "", false},  // the built-in port, which no record names
      {"2", "", "http://127.0.0.1:18082/pac", false},
      {"1", "http://127.0.0.1:3033/", "", true},  // the port the caller names
  };
  for (const auto& c : cases) {
    tools_.setKdeValue("ProxyType", c.type);
    tools_.setKdeValue("httpProxy", c.http);
    tools_.setKdeValue("Proxy Config Script", c.script);
    tools_.clearRecords();
    auto settings = make();
    EXPECT_TRUE(settings->resetSystemProxy({{3033}, {}, {}}));
    const auto calls = tools_.records();
    EXPECT_EQ(calls.size() > kdeReads().size(), c.ours) << c.type << " " << c.http << c.script;
    // Nothing was saved: ours goes to no proxy, the user's stays.
    EXPECT_EQ(tools_.kdeValue("ProxyType"), c.ours ? "0" : c.type) << c.http << c.script;
    EXPECT_EQ(tools_.kdeValue("httpProxy"), c.http);
    // A host that set nothing and knows of no record does not even look.
    tools_.clearRecords();
    EXPECT_TRUE(make()->resetSystemProxy());
    EXPECT_TRUE(tools_.records().empty()) << c.http << c.script;
  }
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
  const size_t reads = kdeReads().size();
  ASSERT_EQ(calls.size(), reads + 3 + reads);
  EXPECT_EQ(Calls(calls.begin(), calls.begin() + reads), kdeReads());
  const std::string address = calls[reads].back();
  ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;
  EXPECT_EQ(calls[reads], kdeWrite("Proxy Config Script", address));
  EXPECT_EQ(calls[reads + 1], kdeWrite("ProxyType", "2"));
  EXPECT_EQ(calls[reads + 2], kKdeNotify);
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
  // Ours is in place, so nothing is read again.
  EXPECT_EQ(tools_.records()[0], kdeWrite("Proxy Config Script", address));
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
  EXPECT_EQ(tools_.records()[kdeReads().size()],
            kdeWrite("Proxy Config Script", "http://example.invalid/proxy.pac"));
  EXPECT_EQ(Peer::pacServer(*settings), nullptr);
  tools_.clearRecords();
  // usePac with no address is a manual set.
  ASSERT_TRUE(settings->setSystemProxy(true, "127.0.0.1", 1, "127.0.0.1", 2, ""));
  EXPECT_EQ(tools_.records()[3], kdeWrite("ProxyType", "1"));
}

TEST_F(KdeProxy, KeysThatWereNeverSetGoBackEmptyAndTheTypeToZero) {
  auto settings = make();
  settings->setSystemProxy(true, "h", 1, "h", 2, "http://example.invalid/proxy.pac");
  EXPECT_EQ(Peer::saved(*settings, "ProxyType"), "");
  settings->setSystemProxy(false, "127.0.0.1", 1, "127.0.0.1", 2, "");
  tools_.clearRecords();
  settings->resetSystemProxy();
  // Both sets' keys go back, ProxyType first.
  EXPECT_EQ(tools_.records(),
            concat(concat(kdeReads(),
                          Calls{kdeWrite("ProxyType", "0"), kdeWrite("Proxy Config Script", ""),
                                kdeWrite("httpProxy", ""), kdeWrite("httpsProxy", ""),
                                kdeWrite("socksProxy", ""), kKdeNotify}),
                   kdeReads()));
}

TEST_F(KdeProxy, HostsWithBlanksAndQuotesReachTheToolAsOneArgument) {
  auto settings = make();
  const std::string host = "a b'c\"d $(touch x);e";
  settings->setSystemProxy(false, host, 1, host, 2, "");
  auto calls = tools_.records();
  const size_t reads = kdeReads().size();
  EXPECT_EQ(calls[reads], kdeWrite("httpProxy", "http://" + host + ":2"));
  EXPECT_EQ(calls[reads + 2], kdeWrite("socksProxy", "socks://" + host + ":1"));
  EXPECT_FALSE(std::filesystem::exists("x"));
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
  const std::string named = tools_.records()[kdeReads().size()].back();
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
  presetCorporateProxy();
  {
    auto settings = make();
    settings->setSystemProxy(false, "127.0.0.1", 1, "127.0.0.1", 2, "");
  }
  EXPECT_EQ(tools_.kdeValue("httpProxy"), "http://corp.example:8080");
  const auto calls = tools_.records();
  ASSERT_GT(calls.size(), kdeReads().size());
  EXPECT_EQ(calls[calls.size() - kdeReads().size() - 1], kKdeNotify) << "then read back";
  tools_.clearRecords();
  { auto settings = make(); }
  EXPECT_TRUE(tools_.records().empty());
}

// A record that cannot be written stops a set before its first write: the desktop is the
// user's as it was, and nothing of that set is counted as ours.
TEST_F(KdeProxy, ASetWhoseRecordCannotBeWrittenWritesNothing) {
  presetCorporateProxy();
  const auto users = everyKey();
  auto settings = make();
  settings->onBeforeWrites([] { return std::string("/x/leftovers.new: Is a directory"); });
  tools_.clearRecords();
  EXPECT_FALSE(settings->setSystemProxy(false, "127.0.0.1", 1088, "127.0.0.1", 2022, ""));
  EXPECT_EQ(tools_.records(), kdeReads()) << "read, and nothing written";
  EXPECT_EQ(everyKey(), users);
  ASSERT_TRUE(settings->lastFailure());
  EXPECT_EQ(settings->lastFailure()->kind, SystemProxySettings::Failure::Kind::NotRecorded);
  EXPECT_EQ(settings->lastFailure()->detail, "/x/leftovers.new: Is a directory");
  EXPECT_FALSE(settings->holdsOurs());
  tools_.clearRecords();
  EXPECT_TRUE(settings->resetSystemProxy());
  EXPECT_TRUE(tools_.records().empty()) << "nothing of ours to put back";
}

// Plasma 6 has only kreadconfig6 and kwriteconfig6: the same file and keys through them. With
// neither tool the failure names both.
class Plasma6Proxy : public DesktopTest {
 protected:
  Plasma6Proxy() : DesktopTest("KDE") {
    tools_.addKdeConfig(6);
    tools_.addRecorder("dbus-send");
  }
};

TEST_F(Plasma6Proxy, ItsToolsSetAndPutBackAndAMissingToolIsNamed) {
  tools_.setKdeValue("ProxyType", "1");
  tools_.setKdeValue("httpProxy", "http://corp.example:8080");
  auto settings = make();
  ASSERT_TRUE(settings->setSystemProxy(false, "127.0.0.1", 1088, "127.0.0.1", 2022, ""));
  EXPECT_EQ(tools_.kdeValue("httpProxy"), "http://127.0.0.1:2022");
  EXPECT_EQ(tools_.records().front().front(), "kreadconfig6");
  EXPECT_EQ(tools_.records().back().front(), "kreadconfig6");
  ASSERT_TRUE(settings->resetSystemProxy());
  EXPECT_EQ(tools_.kdeValue("httpProxy"), "http://corp.example:8080");
  EXPECT_EQ(tools_.kdeValue("ProxyType"), "1");

  ToolStandIns none;
  ScopedEnv path("PATH", none.folder());
  auto without = make();
  EXPECT_FALSE(without->setSystemProxy(false, "127.0.0.1", 1088, "127.0.0.1", 2022, ""));
  ASSERT_TRUE(without->lastFailure());
  EXPECT_EQ(without->lastFailure()->kind, SystemProxySettings::Failure::Kind::NotRun);
  EXPECT_EQ(without->lastFailure()->tool, "kreadconfig5 or kreadconfig6");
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
  static void put(const std::string& schema, const std::string& key, const std::string& value) {
    runAndRead({"/usr/bin/gsettings", "set", schema, key, value});
  }
  // A set or reset first reads every key a set writes.
  static Calls gnomeReads() {
    Calls calls;
    for (const auto& key : desktop_proxy::gnomeKeys()) {
      auto [schema, name] = desktop_proxy::gnomeSchemaAndKey(key);
      calls.push_back({"gsettings", "get", schema, name});
    }
    return calls;
  }
  // An office laptop: the user's own manual HTTP and HTTPS proxy.
  static void presetCorporateProxy() {
    for (const char* schema : {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https"}) {
      put(schema, "host", "corp.example");
      put(schema, "port", "8080");
    }
    put("org.gnome.system.proxy", "mode", "manual");
  }
  // Every key a set writes, as gsettings prints it.
  static std::vector<std::string> everyKey() {
    std::vector<std::string> values;
    for (const auto& key : desktop_proxy::gnomeKeys()) {
      auto [schema, name] = desktop_proxy::gnomeSchemaAndKey(key);
      values.push_back(get(schema, name));
    }
    return values;
  }

 private:
  ScopedEnv backend_, config_;
};

TEST_F(GnomeProxy, ManualSetWritesHostsPortsAndModeAndResetPutsBackEveryKey) {
  presetCorporateProxy();
  const auto before = everyKey();
  auto settings = make();
  EXPECT_EQ(settings->desktop(), "GNOME");
  ASSERT_TRUE(settings->setSystemProxy(false, "127.0.0.1", 1088, "127.0.0.1", 2022, ""));
  EXPECT_EQ(
      tools_.records(),
      concat(concat(gnomeReads(),
                    Calls{gset("org.gnome.system.proxy.http", "host", "127.0.0.1"),
                          gset("org.gnome.system.proxy.http", "port", "2022"),
                          gset("org.gnome.system.proxy.https", "host", "127.0.0.1"),
                          gset("org.gnome.system.proxy.https", "port", "2022"),
                          gset("org.gnome.system.proxy.socks", "host", "127.0.0.1"),
                          gset("org.gnome.system.proxy.socks", "port", "1088"),
                          gset("org.gnome.system.proxy.http", "enabled", "true"),
                          dwrite("'manual'"), gset("org.gnome.system.proxy", "mode", "manual")}),
             gnomeReads()))
      << "the mode comes last, and what the desktop took is read back";
  EXPECT_EQ(Peer::saved(*settings, "org.gnome.system.proxy.http host"), "'corp.example'");
  EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'manual'");
  EXPECT_EQ(get("org.gnome.system.proxy.http", "host"), "'127.0.0.1'");
  EXPECT_EQ(get("org.gnome.system.proxy.https", "port"), "2022");
  EXPECT_EQ(get("org.gnome.system.proxy.socks", "host"), "'127.0.0.1'");
  EXPECT_EQ(get("org.gnome.system.proxy.http", "enabled"), "true");
  EXPECT_EQ(dconfRead("/system/proxy/mode"), "'manual'");

  ASSERT_TRUE(settings->resetSystemProxy());
  EXPECT_EQ(everyKey(), before) << "the whole setting is the user's again";
  EXPECT_EQ(get("org.gnome.system.proxy.http", "host"), "'corp.example'");
  EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'manual'");
}

// The user's own proxies, among them one on a port of our built-in ones (an ssh -D 1088, a PAC
// file of their own on 127.0.0.1:18082): resets that know of no set of ours run no tool, and a
// connect saves them as the user's and gives them back whole.
TEST_F(GnomeProxy, TheUsersOwnSettingSurvivesResetsAndComesBackWholeAfterAConnect) {
  const auto presetAuto = [] {
    put("org.gnome.system.proxy", "autoconfig-url", "http://wpad.corp.example/wpad.dat");
    put("org.gnome.system.proxy", "mode", "auto");
  };
  const auto presetSshTunnel = [] {
    put("org.gnome.system.proxy.socks", "host", "127.0.0.1");
    put("org.gnome.system.proxy.socks", "port", "1088");
    put("org.gnome.system.proxy", "mode", "manual");
  };
  const auto presetLocalPac = [] {
    put("org.gnome.system.proxy", "autoconfig-url", "http://127.0.0.1:18082/pac");
    put("org.gnome.system.proxy", "mode", "auto");
  };
  for (const auto& preset :
       {std::function<void()>(presetCorporateProxy), std::function<void()>(presetAuto),
        std::function<void()>(presetSshTunnel), std::function<void()>(presetLocalPac)}) {
    preset();
    const auto users = everyKey();
    // Start-up, the control panel's opening and the exit reset while nothing of ours runs.
    for (int reset = 0; reset < 3; ++reset) {
      auto fresh = make();
      tools_.clearRecords();
      EXPECT_TRUE(fresh->resetSystemProxy());
      EXPECT_TRUE(tools_.records().empty()) << "reset " << reset << ": no tool runs";
      EXPECT_EQ(everyKey(), users) << "reset " << reset;
    }
    // A connect in either mode, then a disconnect.
    TempDir data;
    data.write("auto.pac", "function FindProxyForURL(u, h) { return \"DIRECT\"; }");
    // The app set to ports of its own beside the user's tunnel on the built-in one.
    for (bool pac : {false, true}) {
      auto settings = make();
      ASSERT_TRUE(settings->setSystemProxy(pac, "127.0.0.1", 1090, "127.0.0.1", 3033,
                                           "file://" + (data / "auto.pac").string()));
      EXPECT_NE(everyKey(), users);
      ASSERT_TRUE(settings->resetSystemProxy());
      EXPECT_EQ(everyKey(), users) << (pac ? "PAC" : "manual");
    }
  }
}

TEST_F(GnomeProxy, AModeTheUserChoseWhileConnectedStaysAndEveryKeyStillOursGoesBack) {
  // The user's office setting: a manual proxy, and the office's PAC file beside it.
  presetCorporateProxy();
  put("org.gnome.system.proxy", "autoconfig-url", "http://wpad.corp.example/wpad.dat");
  TempDir data;
  data.write("auto.pac", "x");
  expectTheUsersChoiceStays(
      [this] { return make(); }, [] { return everyKey(); },
      [](const std::string& mode) { put("org.gnome.system.proxy", "mode", mode); },
      {{false, "none"}, {false, "auto"}, {true, "manual"}, {true, "none"}},
      "file://" + (data / "auto.pac").string(), "manual");
}

TEST_F(GnomeProxy, WritesTheDesktopRefusesOrCannotMakeFailTheSetAndTheReset) {
  tools_.addRecorder("dconf");
  tools_.addCutOff("gsettings", "set");
  presetCorporateProxy();
  const auto users = everyKey();
  auto settings = make();
  // gsettings ends with 0 where the desktop refuses, as on a read-only dconf folder.
  tools_.armCutOff("gsettings", 0);
  EXPECT_FALSE(settings->setSystemProxy(false, "127.0.0.1", 1088, "127.0.0.1", 2022, ""));
  EXPECT_FALSE(settings->isProxySet());
  tools_.disarmCutOff("gsettings");
  ASSERT_TRUE(settings->setSystemProxy(false, "127.0.0.1", 1088, "127.0.0.1", 2022, ""));
  tools_.armCutOff("gsettings", 0);
  EXPECT_FALSE(settings->resetSystemProxy());
  EXPECT_TRUE(settings->isProxySet()) << "the desktop still names our proxy";
  ASSERT_TRUE(settings->lastFailure());
  EXPECT_EQ(settings->lastFailure()->kind, SystemProxySettings::Failure::Kind::Refused);
  EXPECT_EQ(settings->lastFailure()->tool, "gsettings");
  tools_.disarmCutOff("gsettings");
  EXPECT_TRUE(settings->resetSystemProxy());
  EXPECT_FALSE(settings->lastFailure());
  EXPECT_EQ(everyKey(), users);
  ToolStandIns none;
  ScopedEnv path("PATH", none.folder());
  EXPECT_FALSE(make()->setSystemProxy(false, "127.0.0.1", 1088, "127.0.0.1", 2022, ""))
      << "no tools at all";
}

// No record tells of it (lost, or never written), yet the desktop names the ports the set is
// about to point it at, or the PAC address on the PAC server's own port while nothing listens
// there: a dead proxy of ours, never the user's. The disconnect leaves none of it. A PAC
// server of the user's own on that port is theirs.
TEST_F(GnomeProxy, OurOwnEndpointFoundInTheDesktopIsNeverSavedAsTheUsers) {
  const int pacPort = host_test::freePort();
  const std::string ourPac = "http://127.0.0.1:" + std::to_string(pacPort) + "/pac";
  struct Case {
    const char* what;
    const char* schema;  // the proxy kind the desktop names ("" for PAC)
    int port;
    bool pacServedByTheUser;
    const char* modeAfter;  // none: no proxy in force, whatever the keys beside still hold
  } cases[] = {
      {"our HTTP port", "org.gnome.system.proxy.http", 3033, false, "'none'"},
      {"our SOCKS port", "org.gnome.system.proxy.socks", 1090, false, "'none'"},
      {"our PAC address", "", 0, false, "'none'"},
      {"the user's PAC server on that port", "", 0, true, "'auto'"},
  };
  for (const auto& c : cases) {
    put("org.gnome.system.proxy", "mode", "none");
    for (const auto& key : desktop_proxy::gnomeKeys()) {
      auto [schema, name] = desktop_proxy::gnomeSchemaAndKey(key);
      runAndRead({"/usr/bin/gsettings", "reset", schema, name});
    }
    if (*c.schema) {
      put(c.schema, "host", "127.0.0.1");
      put(c.schema, "port", std::to_string(c.port));
      put("org.gnome.system.proxy", "mode", "manual");
    } else {
      put("org.gnome.system.proxy", "autoconfig-url", ourPac);
      put("org.gnome.system.proxy", "mode", "auto");
    }
    int listener = -1;
    if (c.pacServedByTheUser) {
      listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(pacPort));
      ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
      ASSERT_EQ(listen(listener, 1), 0);
    }
    auto settings = make();
    Peer::usePacPort(*settings, pacPort);
    ASSERT_TRUE(settings->setSystemProxy(false, "127.0.0.1", 1090, "127.0.0.1", 3033, ""))
        << c.what;
    ASSERT_TRUE(settings->resetSystemProxy()) << c.what;
    EXPECT_EQ(get("org.gnome.system.proxy", "mode"), c.modeAfter) << c.what;
    if (listener != -1) close(listener);
  }
}

// Some hundred tool runs: a gsettings stand-in that keeps the keys stands in for the real one.
TEST_F(GnomeProxy, AHostKilledBetweenAnyTwoWritesLeavesWhatTheRecordPutsBack) {
  tools_.addRecorder("dconf");
  tools_.addGnomeConfig();
  const std::string gsettings = tools_.folder() + "/gsettings";
  auto set = [&](const std::string& schema, const std::string& key, const std::string& value) {
    runAndRead({gsettings, "set", schema, key, value});
  };
  auto every = [this] {
    std::vector<std::string> values;
    for (const auto& key : desktop_proxy::gnomeKeys()) values.push_back(tools_.gnomeValue(key));
    return values;
  };
  for (const char* schema : {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https"}) {
    set(schema, "host", "corp.example");
    set(schema, "port", "8080");
  }
  set("org.gnome.system.proxy.http", "enabled", "false");
  set("org.gnome.system.proxy.socks", "host", "socks.corp.example");
  set("org.gnome.system.proxy.socks", "port", "0");
  set("org.gnome.system.proxy", "autoconfig-url", "http://wpad.corp.example/wpad.dat");
  set("org.gnome.system.proxy", "mode", "manual");
  TempDir data;
  data.write("auto.pac", "x");
  expectEveryKillRecoverable(
      tools_, [this] { return make(); }, every, "file://" + (data / "auto.pac").string());
}

TEST_F(GnomeProxy, TwoSetsWithoutAResetRestoreTheModeFoundBeforeTheFirst) {
  runAndRead({"/usr/bin/gsettings", "set", "org.gnome.system.proxy", "mode", "auto"});
  auto settings = make();
  settings->setSystemProxy(false, "127.0.0.1", 1088, "127.0.0.1", 2022, "");
  tools_.clearRecords();
  settings->setSystemProxy(false, "127.0.0.1", 1089, "127.0.0.1", 2023, "");
  EXPECT_NE(tools_.records().front(), gnomeReads().front()) << "ours is in place: nothing is read";
  EXPECT_EQ(Peer::saved(*settings, "org.gnome.system.proxy mode"), "'auto'");
  settings->resetSystemProxy();
  EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'auto'");
  // A second reset without a set restores the same value again.
  settings->resetSystemProxy();
  EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'auto'");
  // After the reset the next set reads again.
  runAndRead({"/usr/bin/gsettings", "set", "org.gnome.system.proxy", "mode", "none"});
  settings->setSystemProxy(false, "127.0.0.1", 1088, "127.0.0.1", 2022, "");
  EXPECT_EQ(Peer::saved(*settings, "org.gnome.system.proxy mode"), "'none'");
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
  EXPECT_EQ(calls,
            concat(concat(gnomeReads(),
                          Calls{gset("org.gnome.system.proxy", "autoconfig-url", address),
                                dwrite("'auto'"), gset("org.gnome.system.proxy", "mode", "auto")}),
                   gnomeReads()));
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
  EXPECT_EQ(tools_.records()[gnomeReads().size()],
            gset("org.gnome.system.proxy", "autoconfig-url", pac));
}

TEST_F(GnomeProxy, ADesktopThatCannotBeReadIsNeverWritten) {
  tools_.addRecorder("gsettings");  // prints nothing
  auto settings = make();
  settings->setSystemProxy(false, "h", 1, "h", 2, "");
  EXPECT_EQ(Peer::saved(*settings, "org.gnome.system.proxy mode"), "");
  tools_.clearRecords();
  settings->resetSystemProxy();
  EXPECT_EQ(tools_.records(), gnomeReads()) << "nothing tells that the setting is ours";
}

TEST(DesktopDetection, FirstMatchingRuleDecides) {
  struct Case {
    std::optional<std::string> current, session;
    bool gsettings, kwriteconfig;
    const char* expected;
    int plasma = 5;  // which kwriteconfig is installed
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
      {"LXQt", std::nullopt, false, true, "KDE", 6},
      {std::nullopt, std::nullopt, false, false, "UNKNOWN"},
      {"", "", false, false, "UNKNOWN"},
  };
  for (const auto& c : cases) {
    ToolStandIns tools;  // no `which` on this PATH: the tools are looked up without it
    if (c.gsettings) tools.addRecorder("gsettings");
    if (c.kwriteconfig) tools.addRecorder("kwriteconfig" + std::to_string(c.plasma));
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
      {Entry::executable, false, "GNOME"}, {Entry::plainFile, false, "UNKNOWN"},
      {Entry::folder, false, "UNKNOWN"},   {Entry::plainFile, true, "GNOME"},
      {Entry::folder, true, "GNOME"},
  };
  for (const auto& c : cases) {
    TempDir first;
    const auto tool = first / "gsettings";
    if (c.entry == Entry::folder) {
      std::filesystem::create_directory(tool);
    } else {
      std::ofstream(tool) << "#!/bin/sh\n";
      if (c.entry == Entry::executable)
        std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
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

// The exit's deadline comes while a tool already runs (from another thread, as the exit's
// stop does): the tool is stopped then, not at its own limit, and no tool starts after it; a
// deadline set later never moves it back.
TEST(ExecuteCommand, AToolStillRunningAtTheDeadlineIsStoppedAndNoneStartsAfterIt) {
  TempDir home;
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", "XFCE");
  // One that keeps its output open, and one that closes it and goes on.
  const std::vector<std::string> hanging[] = {{"sleep", "30"}, {"sh", "-c", "exec >&-; sleep 30"}};
  for (const auto& tool : hanging) {
    SystemProxySettings settings;
    const auto begun = std::chrono::steady_clock::now();
    std::thread exit([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      settings.stopToolsBy(SystemProxySettings::Clock::now() + std::chrono::milliseconds(200));
    });
    EXPECT_FALSE(settings.runTool(tool[0], {tool.begin() + 1, tool.end()})) << tool.back();
    exit.join();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, SystemProxySettings::kToolTimeLimit)
        << tool.back();
    settings.stopToolsBy(SystemProxySettings::Clock::time_point::max());
    EXPECT_EQ(settings.executeCommand("echo", {"late"}), "") << "no tool starts after the deadline";
    EXPECT_FALSE(settings.runTool("true", {}));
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
