#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvelo::proxy_core {

// The first line of every action file.
inline constexpr std::string_view kForwardRuleHeader = "{+forward-rule}";
// Joins the names of the enabled user rule sets in `kenablerules`.
inline constexpr std::string_view kEnabledRulesSeparator = "#*#";

// One routing rule: TYPE,VALUE,ACTION on one line.
struct RuleLine {
  std::string type;  // DOMAIN-SUFFIX, DOMAIN, DOMAIN-MATCH, URL, IP-CIDR, GEOIP
  std::string value;
  std::string action;  // PROXY, DIRECT, REJECT

  // "TYPE,VALUE,ACTION" without a line feed.
  std::string text() const;
  // A rule from one line (without its line feed); none for comments, empty lines and lines
  // that are not three fields of a known type and action.
  static std::optional<RuleLine> parse(std::string_view line);
};

bool isRuleType(std::string_view type);
bool isRuleAction(std::string_view action);

// "TYPE,VALUE,ACTION\n", or "" when the value would break the line (a line feed, carriage
// return or NUL) or holds the field separator: such a rule is left out rather than let it add
// lines of its own to an action file.
std::string ruleLineText(std::string_view type, std::string_view value, std::string_view action);

// The names of `kenablerules`: split at every "#*#", each trimmed of white space.
std::vector<std::string> splitEnabledRuleNames(std::string_view enabled);
std::string joinEnabledRuleNames(const std::vector<std::string>& names);

// Whether a user rule-set name may become the file name "<name>.txt" in the rules folder:
// no path separator, no "..", no NUL and no line break.
bool isSafeRuleSetName(std::string_view name);

}  // namespace corvelo::proxy_core
