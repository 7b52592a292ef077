/*
 * Checks whether a proposed rule set name may be used, and maps listed file names to rule set
 * names or to whether they count as rule sets at all; each is a pure string function.
 */
#include "lib/screens/rule_editor/rule_set_names.h"

#include <algorithm>

#include "lib/utils/proxy_core/rule_formats.h"

namespace corvelo {

std::optional<std::string> ruleSetNameError(std::string_view name) {
  // Any byte below 0x20, or 0x7F, counts as a control character; bytes of 0x80 and above, as in
  // UTF-8 names, pass.
  bool control = std::any_of(name.begin(), name.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
  // The empty test comes first, so name.front() is never read on an empty view.
  bool refused = name.empty() || control || name.front() == '.' ||
                 name.find('/') != std::string_view::npos ||
                 name.find('\\') != std::string_view::npos ||
                 name.find("..") != std::string_view::npos ||
                 name.find(proxy_core::kEnabledRulesSeparator) != std::string_view::npos;
  if (!refused) return std::nullopt;
  return std::string("network_acceleration.rule_editor_page.invalid_name");
}

std::string ruleSetNameOfFile(std::string_view fileName) {
  constexpr std::string_view suffix = ".txt";
  // Only a lowercase suffix is taken off, and only once: "a.txt.txt" gives "a.txt", while "A.TXT"
  // stays whole.
  if (fileName.ends_with(suffix)) fileName.remove_suffix(suffix.size());
  return std::string(fileName);
}

bool isRuleSetFileName(std::string_view fileName) {
  if (fileName.size() < 4) return false;
  std::string tail(fileName.substr(fileName.size() - 4));
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ".txt";
}

}  // namespace corvelo
