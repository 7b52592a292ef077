// Fuzz entry for the proxy texts that come from outside: rule lines of imported or synced rule
// sets, rule-set names typed by the user or found as file names, the enabled-sets list and the
// server list of the remote configuration. Nothing crashes, a rule line read back is the same
// rule, and nothing accepted can add lines to an action file or leave the rules folder.
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/screens/rule_editor/rule_set_names.h"
#include "lib/utils/proxy_core/rule_formats.h"
#include "lib/utils/proxy_core/server_list.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool breaksALine(std::string_view text) {
  return text.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos;
}

void checkRuleLines(std::string_view text) {
  using corvelo::proxy_core::RuleLine;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (auto rule = RuleLine::parse(line)) {
      check(corvelo::proxy_core::isRuleType(rule->type));
      check(corvelo::proxy_core::isRuleAction(rule->action));
      std::string written = corvelo::proxy_core::ruleLineText(rule->type, rule->value, rule->action);
      if (!written.empty()) {
        check(written.back() == '\n' && !breaksALine(std::string_view(written).substr(0, written.size() - 1)));
        auto again = RuleLine::parse(std::string_view(written).substr(0, written.size() - 1));
        check(again && again->type == rule->type && again->value == rule->value &&
              again->action == rule->action);
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

void checkRuleSetName(std::string_view name) {
  if (!corvelo::ruleSetNameError(name)) {
    check(!name.empty() && name.find('/') == name.npos && name.find('\\') == name.npos);
    check(name.find("..") == name.npos && name.front() != '.' && !breaksALine(name));
    check(corvelo::proxy_core::isSafeRuleSetName(name));
    check(corvelo::ruleSetNameOfFile(std::string(name) + ".txt") == name);
  }
  if (corvelo::proxy_core::isSafeRuleSetName(name)) {
    check(name.find('/') == name.npos && name.find("..") == name.npos && !breaksALine(name));
  }
  (void)corvelo::isRuleSetFileName(name);
}

void checkEnabledNames(std::string_view text) {
  auto names = corvelo::proxy_core::splitEnabledRuleNames(text);
  auto joined = corvelo::proxy_core::joinEnabledRuleNames(names);
  (void)corvelo::proxy_core::splitEnabledRuleNames(joined);
}

void checkServerList(std::string_view text) {
  for (const auto& server : corvelo::proxy_core::parseServerList(text)) {
    check(corvelo::proxy_core::characterCount(server.suf) >= 2);
    (void)server.toMap(text.size() % 2 == 0);
    (void)corvelo::proxy_core::leadingCharacters(server.namecn, 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  checkRuleLines(text);
  checkRuleSetName(text.substr(0, 256));
  checkEnabledNames(text);
  checkServerList(text);
  return 0;
}
