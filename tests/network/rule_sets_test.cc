/*
 * Checks the three rule sets the library ships, how rule blocks are chosen and joined, and that
 * the compiled-in text matches the resource files. Each shipped set is split into lines, and every
 * rule in a given range is parsed and counted by "TYPE ACTION". Those counts must match fixed
 * totals section by section, so a rule that moves, is added or is dropped shows up in its section.
 * `defaultRulesList` turns six switches into an id list. `selectSystemRuleConfig` then builds the
 * final text from that list, a set of rules and a base domain.
 */
#include "lib/utils/proxy_core/rule_sets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "lib/utils/proxy_core/rule_formats.h"
#include "lib/utils/proxy_core/text_split.h"
#include "corvelo_build_paths.h"

namespace corvelo::proxy_core {
namespace {

// The sets as the library holds them.
const BuiltInRuleSets& shippedSets() {
  return builtInRuleSets();
}

// Callers first assert that the text ends with a line feed, so the last piece from the split is
// always the empty one after it, and removing it leaves only real lines.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (auto piece : splitAll(text, "\n")) lines.emplace_back(piece);
  lines.pop_back();  // after the final line feed
  return lines;
}

// "TYPE ACTION" -> count over a range of lines, all of which must be rules.
std::map<std::string, int> kinds(const std::vector<std::string>& lines, size_t from, size_t to) {
  // The range is half-open [from, to). Each line that fails to parse fails the test with its
  // 1-based line number and is left out of the counts, so the map comparison fails as well.
  std::map<std::string, int> counts;
  for (size_t i = from; i < to; ++i) {
    auto rule = RuleLine::parse(lines[i]);
    EXPECT_TRUE(rule) << "line " << i + 1 << ": " << lines[i];
    if (rule) ++counts[rule->type + " " + rule->action];
  }
  return counts;
}

TEST(BuiltInRuleSets, SetAIsSortedAiList) {
  const std::string& a = shippedSets().aiServices;
  ASSERT_TRUE(a.ends_with("\n"));
  auto lines = linesOf(a);
  ASSERT_EQ(lines.size(), 760u);
  EXPECT_EQ(kinds(lines, 0, 760), (std::map<std::string, int>{{"DOMAIN-SUFFIX PROXY", 760}}));
  std::vector<std::string> domains;
  for (const auto& l : lines) domains.push_back(RuleLine::parse(l)->value);
  int outOfOrder = 0;
  // The comparison gives a bool, which adds 0 or 1, so this counts the adjacent pairs that are in
  // descending order.
  for (size_t i = 1; i < domains.size(); ++i) outOfOrder += domains[i - 1] > domains[i];
  EXPECT_EQ(outOfOrder, 1) << "sorted by domain with one pair out of order";
  // Sorting first lets `adjacent_find` catch a repeated domain anywhere in the list, not just one
  // next to its twin.
  std::sort(domains.begin(), domains.end());
  EXPECT_EQ(std::adjacent_find(domains.begin(), domains.end()), domains.end()) << "no repeats";
}

TEST(BuiltInRuleSets, SetBHasItsFourSections) {
  const std::string& b = shippedSets().defaultProxy;
  ASSERT_TRUE(b.ends_with("\n"));
  auto lines = linesOf(b);
  // That makes 1549 lines, indexes 0 to 1548. The ranges below run on from each other, with a
  // blank line at 1157 and headers at 1158 and 1298, and the last three indexes hold the private
  // networks.
  ASSERT_EQ(lines.size(), 1546u + 2 + 1);
  // 1: foreign sites, the 16th to 20th lines DIRECT.
  EXPECT_EQ(kinds(lines, 0, 15), (std::map<std::string, int>{{"DOMAIN-SUFFIX PROXY", 15}}));
  EXPECT_EQ(kinds(lines, 15, 20), (std::map<std::string, int>{{"DOMAIN-SUFFIX DIRECT", 5}}));
  EXPECT_EQ(kinds(lines, 20, 1157), (std::map<std::string, int>{{"DOMAIN-SUFFIX PROXY", 1137}}));
  EXPECT_EQ(lines[1157], "");
  // 2: Chinese sites.
  EXPECT_EQ(lines[1158], "# DIRECT");
  EXPECT_EQ(kinds(lines, 1159, 1187), (std::map<std::string, int>{{"DOMAIN DIRECT", 28}}));
  EXPECT_EQ(kinds(lines, 1187, 1298), (std::map<std::string, int>{{"DOMAIN-SUFFIX DIRECT", 111}}));
  // 3: keywords.
  EXPECT_EQ(lines[1298], "# KEYWORD");
  EXPECT_EQ(kinds(lines, 1299, 1314), (std::map<std::string, int>{{"DOMAIN-MATCH PROXY", 15}}));
  EXPECT_EQ(kinds(lines, 1314, 1319), (std::map<std::string, int>{{"DOMAIN-MATCH DIRECT", 5}}));
  EXPECT_EQ(kinds(lines, 1319, 1320), (std::map<std::string, int>{{"DOMAIN-SUFFIX DIRECT", 1}}));
  EXPECT_EQ(kinds(lines, 1320, 1340), (std::map<std::string, int>{{"DOMAIN-SUFFIX PROXY", 20}}));
  // 4: networks, the private ones last.
  EXPECT_EQ(kinds(lines, 1340, 1546), (std::map<std::string, int>{{"IP-CIDR PROXY", 206}}));
  EXPECT_EQ(lines[1546], "IP-CIDR,192.168.0.0/16,DIRECT");
  EXPECT_EQ(lines[1547], "IP-CIDR,10.0.0.0/8,DIRECT");
  EXPECT_EQ(lines[1548], "IP-CIDR,172.16.0.0/12,DIRECT");
}

TEST(BuiltInRuleSets, SetCIsTheAdBlockingList) {
  const std::string& c = shippedSets().adBlocking;
  ASSERT_TRUE(c.ends_with("\n"));
  auto lines = linesOf(c);
  ASSERT_EQ(lines.size(), 632u);
  EXPECT_EQ(lines[0], "# REJECT");
  auto all = kinds(lines, 1, 632);
  EXPECT_EQ(all, (std::map<std::string, int>{{"DOMAIN-SUFFIX REJECT", 484},
                                             {"DOMAIN REJECT", 139},
                                             {"DOMAIN DIRECT", 3},
                                             {"DOMAIN-MATCH REJECT", 5}}));
  EXPECT_EQ(kinds(lines, 60, 63), (std::map<std::string, int>{{"DOMAIN DIRECT", 3}}));
  EXPECT_EQ(kinds(lines, 627, 632), (std::map<std::string, int>{{"DOMAIN-MATCH REJECT", 5}}));
}

TEST(BuiltInRuleSets, IdsListFromSwitches) {
  // Each true switch at position i adds i after the leading -1. For example, only the third switch
  // on gives "-1,2".
  EXPECT_EQ(defaultRulesList({true, true, true, true, true, true}), "-1,0,1,2,3,4,5");
  EXPECT_EQ(defaultRulesList({false, false, false, false, false, false}), "-1");
  EXPECT_EQ(defaultRulesList({false, false, true, false, false, false}), "-1,2");
}

TEST(BuiltInRuleSets, BlocksInDescendingOrder) {
  // Short sets keep the expected text readable. The third one keeps the "# REJECT" header, as the
  // shipped ad-blocking set does.
  BuiltInRuleSets sets{"A\n", "B\n", "# REJECT\nC\n"};
  const std::string base = "DOMAIN-SUFFIX,base.example,PROXY\n";
  EXPECT_EQ(selectSystemRuleConfig("-1", sets, "base.example"), "\n" + base + "\n");
  EXPECT_EQ(selectSystemRuleConfig("-1,2", sets, "base.example"),
            "\nURL,.cn,DIRECT\nGEOIP,CN,DIRECT\n\n" + base + "\n");
  // Ids are written from highest to lowest, each block followed by a blank line. Ids 5 to 2 give
  // the country URL/GEOIP pairs, 1 gives the ad-blocking set, and 0 gives the first two sets
  // joined. The base rule always comes last.
  EXPECT_EQ(selectSystemRuleConfig("-1,0,1,2,3,4,5", sets, "base.example"),
            "\n"
            "URL,.jp,PROXY\nGEOIP,JP,PROXY\n\n"
            "URL,.uk,PROXY\nGEOIP,gb,PROXY\n\n"
            "URL,.us,PROXY\nGEOIP,US,PROXY\n\n"
            "URL,.cn,DIRECT\nGEOIP,CN,DIRECT\n\n"
            "# REJECT\nC\n\n"
            "A\nB\n\n" +
                base + "\n");
  // `default` off: the ad-blocking set directly before the base rule.
  EXPECT_EQ(selectSystemRuleConfig("-1,1,2,3,4,5", sets, "base.example")
                .ends_with("# REJECT\nC\n\n" + base + "\n"),
            true);
  // Unknown whole numbers add nothing; other text counts as the base rule.
  EXPECT_EQ(selectSystemRuleConfig("9,-1", sets, "base.example"), "\n" + base + "\n");
  // With no valid whole number in the list, only the base rule is written.
  EXPECT_EQ(selectSystemRuleConfig("x", sets, "base.example"), "\n" + base + "\n");
  // A base domain that would break its line is left out.
  EXPECT_EQ(selectSystemRuleConfig("-1", sets, "a\nb"), "\n");
}

// Compiled in byte for byte from the source files, and the same as the copy shipped beside
// the host.
TEST(BuiltInRuleSets, CompiledInAsTheResourceFilesHoldThem) {
  // The same check runs against the source tree's resource folder and the copy placed in the
  // build's data folder.
  for (const auto& folder : {std::filesystem::path(CORVELO_SOURCE_DIR) / "resource",
                             std::filesystem::path(CORVELO_BIN_DIR) / "data" / "Resource"}) {
    BuiltInRuleSets files = loadBuiltInRuleSets(folder);
    EXPECT_EQ(builtInRuleSets().aiServices, files.aiServices) << folder;
    EXPECT_EQ(builtInRuleSets().defaultProxy, files.defaultProxy) << folder;
    EXPECT_EQ(builtInRuleSets().adBlocking, files.adBlocking) << folder;
  }
  // Stops the test from passing when both the compiled-in text and the files are empty.
  EXPECT_GT(builtInRuleSets().defaultProxy.size(), 1000u);
}

TEST(BuiltInRuleSets, MissingResourceIsAnError) {
  EXPECT_THROW(loadBuiltInRuleSets("/nonexistent-corvelo-resource"), std::runtime_error);
}

}  // namespace
}  // namespace corvelo::proxy_core
