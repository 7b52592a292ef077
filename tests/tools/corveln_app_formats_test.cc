// The files the app logic writes, read by corveln's own parsers: every directive it acts on
// arrives, and not one written rule line is skipped as unreadable.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "lib/utils/proxy_core/config_writer.h"
#include "lib/utils/proxy_core/rule_sets.h"
#include "tools/corveln/core_config.h"
#include "tools/corveln/rule_set.h"
#include "corvelo_build_paths.h"

namespace {

namespace pc = corvelo::proxy_core;
using corveln::RouteAction;

// The lines of an action text that are meant as rules: neither header, comment nor empty.
std::size_t rule_lines(const std::string& text) {
  // Counts candidate rule lines by their first character only, for example "{+forward-rule}\n#
  // note\n\nDOMAIN,a.example,DIRECT\n" gives 1.
  std::istringstream in(text);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#' && line[0] != '{') ++count;
  return count;
}

// Holds one RuleSet with the lines its parser reported, so that several texts can be added in turn
// to the same set.
struct Parsed {
  corveln::RuleSet rules;
  std::vector<std::string> reports;
};

void parse(Parsed& p, const std::string& text, const std::string& file) {
  // Every line that add_text hands to the callback is collected, so a test can require that none
  // was reported.
  p.rules.add_text(text, file, [&](const std::string& line) { p.reports.push_back(line); });
}

TEST(CorvelnAppFormats, ReadsTheWrittenMainConfiguration) {
  // The written global flag must come back as written in both modes.
  for (bool global : {true, false}) {
    // Paths with a space in them check that each path value is read whole rather than cut at the
    // first blank.
    pc::CoreConfigPaths paths{
        "/home/u/My Files/Corvelo", "/opt/c/Resource/VererIvido.bundle/template", "/tmp/corvelo",
        "/home/u/My Files/Corvelo/Default.acl", "/home/u/My Files/Corvelo/System.acl"};
    const std::string text = pc::defCfgText("127.0.0.1", 3128, global, paths);
    const corveln::CoreConfig c = corveln::parse_core_config(text, "defCfg.conf");
    EXPECT_EQ(c.listen_host, "127.0.0.1");
    EXPECT_EQ(c.listen_port, 3128);
    EXPECT_EQ(c.global_mode, global);
    // The geoip file is expected inside the template directory, while the timeouts and buffer
    // limit below are values the writer supplies on its own.
    EXPECT_EQ(c.mmdb_path, paths.templateDir / "geoip.dat");
    EXPECT_EQ(c.log_dir, paths.tempDir);
    EXPECT_EQ(c.conf_dir, paths.supportDir);
    EXPECT_EQ(c.socket_timeout_seconds, 1200);
    EXPECT_EQ(c.keep_alive_timeout_seconds, 600);
    EXPECT_EQ(c.buffer_limit_kib, 524288);
    ASSERT_EQ(c.actions_files.size(), 2u);
    EXPECT_EQ(c.actions_files[0], paths.defaultAcl);
    EXPECT_EQ(c.actions_files[1], paths.systemAcl);
  }
}

TEST(CorvelnAppFormats, ReadsEveryWrittenRuleLine) {
  const pc::BuiltInRuleSets sets =
      pc::loadBuiltInRuleSets(std::filesystem::path(CORVELO_SOURCE_DIR) / "resource");
  // All six flags set turns on every built-in set, so every kind of line the sets hold is written
  // and parsed.
  const std::string all_ids = pc::defaultRulesList({true, true, true, true, true, true});
  const std::string system_text =
      pc::smartSystemBody({"geo.example", "ip.example", "speed.example"},
                          pc::selectSystemRuleConfig(all_ids, sets, "base.example")) +
      pc::finalRuleText(false);
  // The lookup finds only "mine", so the writer also has to cope with a named set it cannot get;
  // mine's text mixes a CRLF and an LF line ending.
  const std::string user_text = pc::smartUserActionText(
      {"mine", "missing"}, [](const std::string& name) -> std::optional<std::string> {
        if (name == "mine") return std::string("DOMAIN,host.example,REJECT\r\nGEOIP,jp,DIRECT\n");
        return std::nullopt;
      });
  struct Case {
    std::string name, text;
  };
  const std::vector<Case> cases = {
      {"global", pc::globalActionText("sdk.example") + pc::finalRuleText(true)},
      {"smart System.acl", system_text},
      {"smart Default.acl", user_text},
  };
  for (const Case& c : cases) {
    Parsed p;
    parse(p, c.text, c.name);
    // gtest evaluates the streamed message only when the check fails, so front() is reached only
    // when at least one line was reported.
    EXPECT_TRUE(p.reports.empty()) << c.name << ": " << p.reports.front();
    // Equal counts mean each written rule line became a rule and none was dropped without a
    // report.
    EXPECT_EQ(p.rules.size(), rule_lines(c.text)) << c.name;
  }
  // With every set on, the region blocks come first, and each kind of line routes as written.
  Parsed p;
  // User rules are added before system rules, the same order as the actionsfile lines in
  // defCfg.conf.
  parse(p, user_text, "Default.acl");
  parse(p, system_text, "System.acl");
  EXPECT_GT(p.rules.size(), 2000u);
  // Matches mine's DOMAIN line, which sits ahead of the built-in sets.
  EXPECT_EQ(p.rules.route({"host.example", "host.example:443"}).action, RouteAction::Reject);
  EXPECT_EQ(p.rules.route({"www.example.jp", "www.example.jp:443"}).action, RouteAction::Proxy);
  EXPECT_EQ(p.rules.route({"shop.example.cn", "shop.example.cn:443"}).action, RouteAction::Direct);
  EXPECT_EQ(p.rules.route({"ip.example", "ip.example:443"}).action, RouteAction::Proxy);
  // A host that nothing matches falls through to the final rule, whose value is "*" and which
  // routes direct when global mode is off.
  const auto unknown = p.rules.route({"nothing.invalid", "nothing.invalid:80"});
  EXPECT_EQ(unknown.action, RouteAction::Direct);
  ASSERT_NE(unknown.rule, nullptr);
  EXPECT_EQ(unknown.rule->value, "*");
}

}  // namespace
