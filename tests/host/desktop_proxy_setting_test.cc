/*
 * Tests whether the desktop check recognises a proxy setting as the app's own: GNOME key/value
 * pairs, KDE configuration entries, and proxy environment values are each checked against one
 * fixed set of ports and one PAC address. A final test checks that escaping removes raw tabs,
 * newlines and carriage returns, and that unescaping restores the original value.
 */
#include "runner/desktop_proxy_setting.h"

#include <gtest/gtest.h>

using desktop_proxy::OurProxy;
using desktop_proxy::Setting;

namespace {

// Our HTTP ports are 2022 and 3033, our SOCKS port is 1088, and the PAC address is on port 18082;
// the cases below are built around these numbers.
const OurProxy kOurs{{2022, 3033}, {1088}, {"http://127.0.0.1:18082/pac"}};

// Keys are written as "schema key". String values keep their single quotes and numbers stay bare.
// By default the SOCKS port is 0 and the autoconfig URL is an empty quoted string.
Setting gnome(const std::string& mode, const std::string& host, const std::string& port,
              const std::string& socksPort = "0", const std::string& url = "''") {
  return {{"org.gnome.system.proxy.http host", host},
          {"org.gnome.system.proxy.http port", port},
          {"org.gnome.system.proxy.socks host", "'127.0.0.1'"},
          {"org.gnome.system.proxy.socks port", socksPort},
          {"org.gnome.system.proxy autoconfig-url", url},
          {"org.gnome.system.proxy mode", mode}};
}

TEST(DesktopProxySetting, OnlyASettingInForceThatNamesOurProxyIsOurs) {
  struct Case {
    Setting setting;
    bool ours;
  } cases[] = {
      {gnome("'manual'", "'127.0.0.1'", "2022"), true},
      {gnome("'manual'", "'127.0.0.1'", "3033"), true},
      {gnome("'manual'", "'corp.example'", "8080", "1088"), true},  // our SOCKS port
      {gnome("'manual'", "'corp.example'", "8080"), false},
      {gnome("'manual'", "'127.0.0.1'", "8080"), false},  // a local proxy of the user's
      {gnome("'manual'", "'127.0.0.2'", "2022"), false},
      {gnome("'none'", "'127.0.0.1'", "2022"), false},  // left over, but not in force
      {gnome("'auto'", "''", "0", "0", "'http://127.0.0.1:18082/pac'"), true},
      {gnome("'auto'", "''", "0", "0", "'http://wpad.corp.example/wpad.dat'"), false},
      {gnome("'auto'", "'127.0.0.1'", "2022", "0", "''"), false},
      {{}, false},  // nothing could be read
  };
  // The failure message shows the mode and HTTP host, which is enough to tell the cases apart.
  for (const auto& c : cases) {
    EXPECT_EQ(desktop_proxy::gnomeNamesOurs(c.setting, kOurs), c.ours)
        << desktop_proxy::valueOf(c.setting, "org.gnome.system.proxy mode") << " "
        << desktop_proxy::valueOf(c.setting, "org.gnome.system.proxy.http host");
  }
  // As the cases use it, ProxyType 1 is manual, 2 is a script and 0 is off. A trailing slash is
  // accepted, but port 20220 does not match 2022.
  struct KdeCase {
    std::string type, http, socks, script;
    bool ours;
  } kde[] = {
      {"1", "http://127.0.0.1:2022", "", "", true},
      {"1", "http://127.0.0.1:2022/", "", "", true},
      {"1", "", "socks://127.0.0.1:1088", "", true},
      {"1", "http://127.0.0.1:20220", "", "", false},
      {"1", "http://corp.example:8080", "socks://127.0.0.1:1089", "", false},
      {"0", "http://127.0.0.1:2022", "", "", false},
      {"2", "", "", "http://127.0.0.1:18082/pac", true},
      {"2", "http://127.0.0.1:2022", "", "http://wpad/wpad.dat", false},
  };
  for (const auto& c : kde) {
    Setting setting{{"httpProxy", c.http}, {"socksProxy", c.socks},
                    {"Proxy Config Script", c.script}, {"ProxyType", c.type}};
    EXPECT_EQ(desktop_proxy::kdeNamesOurs(setting, kOurs), c.ours) << c.type << c.http << c.socks;
  }
  // The scheme matters as well as the port: socks5 on our HTTP port 2022 is not ours.
  EXPECT_TRUE(desktop_proxy::environmentValueIsOurs("socks5://127.0.0.1:1088", kOurs));
  EXPECT_FALSE(desktop_proxy::environmentValueIsOurs("socks5://127.0.0.1:2022", kOurs));
  EXPECT_FALSE(desktop_proxy::environmentValueIsOurs("http://corp.example:2022", kOurs));
}

TEST(DesktopProxySetting, EscapedValuesComeBackUnchanged) {
  // A literal backslash followed by t must come back as those two characters, not as a tab, and a
  // lone backslash must survive the round trip.
  for (const std::string value : {"", "plain", "a\tb", "line\nend\r", "back\\slash\\t", "\\"}) {
    const std::string escaped = desktop_proxy::escape(value);
    EXPECT_EQ(escaped.find_first_of("\t\n\r"), std::string::npos) << escaped;
    EXPECT_EQ(desktop_proxy::unescape(escaped), value);
  }
}

}  // namespace
