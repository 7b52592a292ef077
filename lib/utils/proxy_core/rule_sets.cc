/*
 * Builds the smart-mode rule blocks of System.acl from a comma-separated list of ids. The ids are
 * sorted from highest to lowest, and each is mapped to built-in rule text, a fixed pair of rules,
 * or the base domain rule. The built-in sets come either compiled into the library
 * (builtInRuleSets) or from the resource folder (loadBuiltInRuleSets).
 */
#include "lib/utils/proxy_core/rule_sets.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "lib/utils/proxy_core/built_in_rule_texts.h"
#include "lib/utils/proxy_core/rule_formats.h"
#include "lib/utils/proxy_core/text_split.h"

namespace corvelo::proxy_core {

namespace {

std::string readWhole(const std::filesystem::path& path) {
  // Binary mode keeps the bytes unchanged, including CRLF line endings.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return text.str();
}

// An id read as an integer; text that is not a whole number reads as -1, the base rule.
int64_t idNumber(std::string_view id) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
  if (id.empty() || ec != std::errc() || end != id.data() + id.size()) return -1;
  return value;
}

}  // namespace

const BuiltInRuleSets& builtInRuleSets() {
  // A static local is initialised once, on the first call, even when several threads call at the
  // same time. After that, every call returns the same sets.
  static const BuiltInRuleSets sets{std::string(aiServicesRuleText()),
                                    std::string(defaultProxyRuleText()),
                                    std::string(adBlockingRuleText())};
  return sets;
}

BuiltInRuleSets loadBuiltInRuleSets(const std::filesystem::path& resourceDir) {
  auto folder = resourceDir / kRuleSetsFolder;
  return BuiltInRuleSets{readWhole(folder / kAiServicesFile), readWhole(folder / kDefaultProxyFile),
                         readWhole(folder / kAdBlockingFile)};
}

std::string defaultRulesList(const RuleSwitches& switches) {
  // The base rule -1 always comes first. Switches {true, false, true} give "-1,0,2".
  std::string list = "-1";
  for (size_t id = 0; id < switches.size(); ++id)
    if (switches[id]) list += "," + std::to_string(id);
  return list;
}

std::string ruleBlock(std::string_view id, const BuiltInRuleSets& sets,
                      std::string_view baseDomain) {
  // Non-numeric ids read as -1 and get the base rule. Ids above 5 get a lone line feed, which
  // selectSystemRuleConfig drops.
  switch (idNumber(id)) {
    case -1:
      return ruleLineText("DOMAIN-SUFFIX", baseDomain, "PROXY");
    case 0:
      return sets.aiServices + sets.defaultProxy;
    case 1:
      return sets.adBlocking;
    case 2:
      return "URL,.cn,DIRECT\nGEOIP,CN,DIRECT\n";
    case 3:
      return "URL,.us,PROXY\nGEOIP,US,PROXY\n";
    case 4:
      return "URL,.uk,PROXY\nGEOIP,gb,PROXY\n";
    case 5:
      return "URL,.jp,PROXY\nGEOIP,JP,PROXY\n";
    default:
      return "\n";
  }
}

std::string selectSystemRuleConfig(std::string_view ids, const BuiltInRuleSets& sets,
                                   std::string_view baseDomain) {
  std::vector<std::string_view> list = splitAll(ids, ",");
  // Highest first, so "-1,0,2" is emitted as 2, 0, -1 and the base rule comes last. The stable
  // sort keeps duplicate ids in their given order.
  std::stable_sort(list.begin(), list.end(), [](std::string_view a, std::string_view b) {
    return idNumber(a) > idNumber(b);
  });
  std::string result = "\n";
  for (std::string_view id : list) {
    std::string block = ruleBlock(id, sets, baseDomain);
    // Drops blocks that are only a line feed and the empty text ruleLineText returns for an
    // unusable base domain. Each kept block is followed by a line feed.
    if (block.size() > 3) result += block + "\n";
  }
  return result;
}

}  // namespace corvelo::proxy_core
