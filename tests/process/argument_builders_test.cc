/*
 * Checks readProxyCoreStart and readMediaServerStart, which turn an EncodableValue map into
 * command-line arguments plus warnings. The table tests start from one full map, change or remove
 * one key per case, and compare the whole argument vector and the number of warnings. The other
 * tests check the parsed fields kept in the start structs, such as the given SOCKS port, the PAC
 * path and the share path.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/media_server_arguments.h"
#include "runner/proxy_core_arguments.h"

using embedding::EncodableList;
using embedding::EncodableMap;
using embedding::EncodableValue;
using Args = std::vector<std::string>;

namespace {

// warnings defaults to 0, so a case names it only when a parse warning is expected.
struct ProxyCase {
  const char* name;
  EncodableValue arguments;
  Args expected;
  size_t warnings = 0;
};

}  // namespace

// Share options appear only with a non-empty shareHost and sit just before --userid; a 64-bit
// sharePort is kept in full, while one given as text is dropped.
TEST(ProxyCoreArguments, TableOfCalls) {
  const EncodableMap full{{"type", 2},
                          {"domain", "relay.example"},
                          {"port", "443"},
                          {"usepac", 1},
                          {"httpPort", 2022},
                          {"socksPort", 1088},
                          {"listenHost", "127.0.0.1"},
                          {"httpCfgPath", "/cfg/defCfg.conf"},
                          {"userid", "u42"}};
  // The builder must emit the options in this order: type, host, host port, listen address, SOCKS
  // port, PAC flag, config file, HTTP port, user id.
  const Args fullArgs{"--type",        "2",
                      "--host",        "relay.example",
                      "--host-port",   "443",
                      "--local",       "127.0.0.1",
                      "--local-port",  "1088",
                      "--pac",         "1",
                      "--httpcfgfile", "/cfg/defCfg.conf",
                      "--http-port",   "2022",
                      "--userid",      "u42"};
  // Copies the full map and overwrites the listed keys, so each case differs from it only in those
  // keys.
  auto with = [&](std::initializer_list<EncodableMap::Entry> changes) {
    EncodableMap map = full;
    for (const auto& [key, value] : changes) map.set(key, value);
    return EncodableValue(map);
  };
  auto without = [&](const char* key) {
    EncodableMap map = full;
    map.erase(key);
    return EncodableValue(map);
  };
  // Removes the first occurrence of the option together with its value and inserts values in their
  // place; replaced(fullArgs,"--host-port",{}) just drops "--host-port","443".
  auto replaced = [&](Args args, const std::string& option, Args values) {
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] == option) {
        args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
        args.insert(args.begin() + long(i), values.begin(), values.end());
        return args;
      }
    }
    // A missing option is recorded as a test failure, and the arguments come back unchanged.
    ADD_FAILURE() << "no " << option;
    return args;
  };

  // For the port, text, int and 64-bit 443 all give "443"; 0, a negative, a bool or non-numeric
  // text drop the option; " 8443xyz" parses to 8443. Non-numeric and out-of-range text each add
  // one warning; type "abc" becomes "0" with a warning.
  const std::vector<ProxyCase> cases{
      {"full map, port as text", full, fullArgs},
      {"port as int", with({{"port", 443}}), fullArgs},
      {"port as 64-bit int", with({{"port", int64_t{443}}}), fullArgs},
      {"port abc", with({{"port", "abc"}}), replaced(fullArgs, "--host-port", {}), 1},
      {"port 0", with({{"port", 0}}), replaced(fullArgs, "--host-port", {})},
      {"port negative", with({{"port", "-5"}}), replaced(fullArgs, "--host-port", {})},
      {"port text with trailing junk", with({{"port", " 8443xyz"}}),
       replaced(fullArgs, "--host-port", {"--host-port", "8443"})},
      {"port out of range", with({{"port", "99999999999"}}), replaced(fullArgs, "--host-port", {}),
       1},
      {"port as bool", with({{"port", true}}), replaced(fullArgs, "--host-port", {})},
      {"type text", with({{"type", "3"}}), replaced(fullArgs, "--type", {"--type", "3"})},
      {"type abc", with({{"type", "abc"}}), replaced(fullArgs, "--type", {"--type", "0"}), 1},
      {"type negative", with({{"type", -1}}), replaced(fullArgs, "--type", {"--type", "-1"})},
      {"no domain", without("domain"), replaced(fullArgs, "--host", {})},
      {"empty listen host", with({{"listenHost", ""}}), replaced(fullArgs, "--local", {})},
      {"usepac true counts as absent", with({{"usepac", true}}), replaced(fullArgs, "--pac", {})},
      {"usepac 2 is manual", with({{"usepac", 2}}), replaced(fullArgs, "--pac", {})},
      {"no httpCfgPath", without("httpCfgPath"), replaced(fullArgs, "--httpcfgfile", {})},
      {"httpPort 3033", with({{"httpPort", 3033}}),
       replaced(fullArgs, "--http-port", {"--http-port", "3033"})},
      {"httpPort 0", with({{"httpPort", 0}}), replaced(fullArgs, "--http-port", {})},
      {"httpPort as text is absent", with({{"httpPort", "3033"}}), fullArgs},
      {"socksPort missing uses stored", without("socksPort"),
       replaced(fullArgs, "--local-port", {"--local-port", "1777"})},
      {"empty user id", with({{"userid", ""}}), replaced(fullArgs, "--userid", {})},
      {"missing user id", without("userid"), replaced(fullArgs, "--userid", {"--userid", "0000"})},
      {"user id not text", with({{"userid", 7}}),
       replaced(fullArgs, "--userid", {"--userid", "0000"})},
      {"empty share host",
       with({{"shareHost", ""}, {"sharePort", 1089}, {"shareUser", "a"}, {"sharePass", "b"}}),
       fullArgs},
      {"share host with all",
       with({{"shareHost", "0.0.0.0"},
             {"sharePort", 1089},
             {"shareUser", "a"},
             {"sharePass", "p w"}}),
       replaced(fullArgs, "--userid",
                {"--share-host", "0.0.0.0", "--share-port", "1089", "--share-user", "a",
                 "--share-pass", "p w", "--userid", "u42"})},
      {"share host, 64-bit port in full, no user",
       with({{"shareHost", "h"}, {"sharePort", int64_t{5000000000}}}),
       replaced(fullArgs, "--userid",
                {"--share-host", "h", "--share-port", "5000000000", "--userid", "u42"})},
      {"share port as text is absent", with({{"shareHost", "h"}, {"sharePort", "1089"}}),
       replaced(fullArgs, "--userid", {"--share-host", "h", "--userid", "u42"})},
      {"empty map",
       EncodableMap{},
       {"--type", "0", "--local", "127.0.0.1", "--local-port", "1777", "--http-port", "2022",
        "--userid", "0000"}},
      {"not a map: list", EncodableList{EncodableValue("x")}, {}},
      {"not a map: null", EncodableValue(), {}},
      {"not a map: text", EncodableValue("usepac"), {}},
  };
  for (const auto& c : cases) {
    // The stored SOCKS port 1777 is what appears when socksPort is missing and when the map is
    // empty.
    ProxyCoreStart start = readProxyCoreStart(c.arguments, 1777);
    EXPECT_EQ(start.arguments, c.expected) << c.name;
    EXPECT_EQ(start.warnings.size(), c.warnings) << c.name;
  }
}

TEST(ProxyCoreArguments, StoredValuesAndWarnings) {
  ProxyCoreStart start = readProxyCoreStart(EncodableMap{{"port", "abc"},
                                                         {"type", "x1"},
                                                         {"socksPort", 1090},
                                                         {"listenHost", "::1"},
                                                         {"pacFilePath", "/p/auto.pac"},
                                                         {"usepac", 0}},
                                            1088);
  // Warnings come in the order port, then type, each starting with its fixed prefix.
  ASSERT_EQ(start.warnings.size(), 2u);
  EXPECT_EQ(start.warnings[0].rfind("Failed to convert port string to int: ", 0), 0u);
  EXPECT_EQ(start.warnings[1].rfind("Failed to convert type string to int: ", 0), 0u);
  // givenSocksPort holds the map's socksPort only when one is given; with no socksPort it stays
  // empty.
  EXPECT_EQ(start.givenSocksPort, 1090);
  EXPECT_EQ(start.listenHost, "::1");
  // The path is read only when usepac is 1; with usepac 0 it stays empty.
  EXPECT_FALSE(start.pacFilePath) << "read only in PAC mode";
  // With no httpPort in the map, 2022 is used, the same value the empty-map case emits.
  EXPECT_EQ(start.httpPort, 2022);
  EXPECT_TRUE(start.argumentsAreMap);

  ProxyCoreStart pac = readProxyCoreStart(
      EncodableMap{{"usepac", 1}, {"pacFilePath", "/p/auto.pac"}, {"httpPort", 3033}}, 1088);
  EXPECT_EQ(pac.pacFilePath, "/p/auto.pac");
  EXPECT_EQ(pac.usepac, 1);
  EXPECT_EQ(pac.httpPort, 3033);
  EXPECT_FALSE(pac.givenSocksPort);
  EXPECT_FALSE(pac.listenHost);

  // A value that is not a map still yields the default user id "0000" and usepac 0.
  ProxyCoreStart none = readProxyCoreStart(EncodableValue(), 1088);
  EXPECT_FALSE(none.argumentsAreMap);
  EXPECT_EQ(none.userid, "0000");
  EXPECT_EQ(none.usepac, 0);
}

TEST(MediaServerArguments, TableOfCalls) {
  struct Case {
    const char* name;
    EncodableValue arguments;
    Args expected;
    size_t warnings = 0;
  };
  // Without a map the media server gets this device name, /tmp, port 8200 and language 1.
  const Args defaults{"--devicename", "Corvelo Device", "--sharepath", "/tmp",
                      "--serverport", "8200",           "--language",  "1"};
  auto page = [](EncodableValue language) {
    return EncodableMap{{"deviceName", "Den - Corvelo"},
                        {"sharePath", "/home/u/Music"},
                        {"serverPort", "8200"},
                        {"deviceId", "mid"},
                        {"languageIsCN", language}};
  };
  const Args pageArgs{
      "--devicename", "Den - Corvelo", "--sharepath", "/home/u/Music", "--serverport",
      "8200",         "--deviceid",    "mid",         "--language",    "0"};
  // Language is always the last argument, so only that value is swapped.
  auto lang = [&](const char* value) {
    Args args = pageArgs;
    args.back() = value;
    return args;
  };
  // languageIsCN as a bool, an int or numeric text gives "1" or "0"; bad text or a missing key
  // gives "1", and bad text adds a warning. Bad serverPort text keeps 8200 with a warning; an
  // empty deviceId is omitted and a non-text deviceName falls back to the default.
  const std::vector<Case> cases{
      {"page's usual map", page(false), pageArgs},
      {"languageIsCN true", page(true), lang("1")},
      {"languageIsCN int 0", page(0), lang("0")},
      {"languageIsCN int 1", page(1), lang("1")},
      {"languageIsCN text", page("0"), lang("0")},
      {"languageIsCN bad text", page("yes"), lang("1"), 1},
      {"languageIsCN missing",
       EncodableMap{{"deviceName", "Den - Corvelo"},
                    {"sharePath", "/home/u/Music"},
                    {"serverPort", "8200"},
                    {"deviceId", "mid"}},
       lang("1")},
      {"serverPort int",
       EncodableMap{{"serverPort", 8300}},
       {"--devicename", "Corvelo Device", "--sharepath", "/tmp", "--serverport", "8300",
        "--language", "1"}},
      {"serverPort abc", EncodableMap{{"serverPort", "abc"}}, defaults, 1},
      {"empty device id", EncodableMap{{"deviceId", ""}}, defaults},
      {"device name not text", EncodableMap{{"deviceName", 5}}, defaults},
      {"not a map", EncodableList{}, defaults},
      {"null", EncodableValue(), defaults},
  };
  for (const auto& c : cases) {
    MediaServerStart start = readMediaServerStart(c.arguments);
    EXPECT_EQ(start.arguments, c.expected) << c.name;
    EXPECT_EQ(start.warnings.size(), c.warnings) << c.name;
  }
}

TEST(MediaServerArguments, SharePathIsStoredOnlyWhenGivenAsText) {
  // The share path is kept only when it is given as text; an int or a null argument leaves it
  // empty.
  EXPECT_EQ(readMediaServerStart(EncodableMap{{"sharePath", "/srv"}}).sharePath, "/srv");
  EXPECT_FALSE(readMediaServerStart(EncodableMap{{"sharePath", 1}}).sharePath);
  EXPECT_FALSE(readMediaServerStart(EncodableValue()).sharePath);
  auto bad = readMediaServerStart(EncodableMap{{"serverPort", "x"}, {"languageIsCN", "y"}});
  // Warnings come in the order serverPort, then languageIsCN.
  ASSERT_EQ(bad.warnings.size(), 2u);
  EXPECT_EQ(bad.warnings[0].rfind("Failed to parse serverPort: ", 0), 0u);
  EXPECT_EQ(bad.warnings[1].rfind("Failed to parse languageIsCN: ", 0), 0u);
}
