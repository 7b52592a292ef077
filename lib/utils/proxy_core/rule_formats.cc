/*
 * Parses and writes TYPE,VALUE,ACTION rule lines and the "#*#"-joined list of enabled rule-set
 * names, checking types and actions against fixed tables.
 */
#include "lib/utils/proxy_core/rule_formats.h"

#include <array>

#include "lib/utils/proxy_core/text_split.h"

namespace corvelo::proxy_core {

namespace {
// Matching is exact and case-sensitive, so "domain-suffix" is not a known type.
constexpr std::array<std::string_view, 6> kTypes = {"DOMAIN-SUFFIX", "DOMAIN",  "DOMAIN-MATCH",
                                                    "URL",           "IP-CIDR", "GEOIP"};
constexpr std::array<std::string_view, 3> kActions = {"PROXY", "DIRECT", "REJECT"};
}  // namespace

bool isRuleType(std::string_view type) {
  for (auto t : kTypes)
    if (t == type) return true;
  return false;
}

bool isRuleAction(std::string_view action) {
  for (auto a : kActions)
    if (a == action) return true;
  return false;
}

std::string RuleLine::text() const {
  return type + "," + value + "," + action;
}

std::optional<RuleLine> RuleLine::parse(std::string_view line) {
  // Removing a trailing carriage return lets files with CRLF line endings parse.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = trimWhiteSpace(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  std::vector<std::string_view> f = splitAll(line, ",");
  // A value that contains a comma splits into more than three fields and is rejected. Spaces
  // around the commas are trimmed away below.
  if (f.size() != 3) return std::nullopt;
  RuleLine rule{std::string(trimWhiteSpace(f[0])), std::string(trimWhiteSpace(f[1])),
                std::string(trimWhiteSpace(f[2]))};
  if (!isRuleType(rule.type) || !isRuleAction(rule.action) || rule.value.empty())
    return std::nullopt;
  return rule;
}

std::string ruleLineText(std::string_view type, std::string_view value, std::string_view action) {
  if (breaksLine(value) || value.find(',') != std::string_view::npos) return {};
  std::string line;
  // The extra 3 are the two commas and the line feed.
  line.reserve(type.size() + value.size() + action.size() + 3);
  line.append(type).append(",").append(value).append(",").append(action).append("\n");
  return line;
}

std::vector<std::string> splitEnabledRuleNames(std::string_view enabled) {
  std::vector<std::string> names;
  for (auto piece : splitAll(enabled, kEnabledRulesSeparator))
    names.emplace_back(trimWhiteSpace(piece));
  return names;
}

std::string joinEnabledRuleNames(const std::vector<std::string>& names) {
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) joined.append(kEnabledRulesSeparator);
    joined.append(names[i]);
  }
  return joined;
}

bool isSafeRuleSetName(std::string_view name) {
  // ".." is rejected anywhere in the name, including inside "a..b".
  return name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos &&
         !breaksLine(name);
}

}  // namespace corvelo::proxy_core
