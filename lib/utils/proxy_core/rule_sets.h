#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvelo::proxy_core {

// The three built-in lists: A, the AI services; B, the default proxy list; C, ad blocking.
struct BuiltInRuleSets {
  std::string aiServices;    // set A
  std::string defaultProxy;  // set B
  std::string adBlocking;    // set C
};

inline constexpr std::string_view kRuleSetsFolder = "rules";
inline constexpr std::string_view kAiServicesFile = "ai_services.txt";
inline constexpr std::string_view kDefaultProxyFile = "default_proxy.txt";
inline constexpr std::string_view kAdBlockingFile = "ad_blocking.txt";

// The sets compiled into the library from resource/rules: always there, no file read.
const BuiltInRuleSets& builtInRuleSets();

// Reads the three sets from a folder laid out as resource/ (`resourceDir`/rules), as the
// stand-in core's tests read the shipped copy. Blocking. Throws std::runtime_error naming the
// file when one cannot be read.
BuiltInRuleSets loadBuiltInRuleSets(const std::filesystem::path& resourceDir);

// The six switches in the order of their ids 0 to 5: `default`, `blockads`, `directcn`,
// `proxyus`, `proxyuk`, `proxyjp`.
using RuleSwitches = std::array<bool, 6>;
inline constexpr std::array<std::string_view, 6> kRuleSwitchKeys = {
    "default", "blockads", "directcn", "proxyus", "proxyuk", "proxyjp"};

// "-1" followed by the ids of the switches that are on, ascending, joined by ",".
std::string defaultRulesList(const RuleSwitches& switches);

// The block of one set id; `baseDomain` is the operator domain of the base rule (-1).
std::string ruleBlock(std::string_view id, const BuiltInRuleSets& sets,
                      std::string_view baseDomain);

// The blocks of an ids list, highest id first, each followed by a line feed, after a leading
// line feed; blocks of three characters or fewer are left out.
std::string selectSystemRuleConfig(std::string_view ids, const BuiltInRuleSets& sets,
                                   std::string_view baseDomain);

}  // namespace corvelo::proxy_core
