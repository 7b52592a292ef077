#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvelo {

// A user rule set's name becomes its file's name, "<name>.txt" in the rules folder, and one
// entry of the enabled list joined by "#*#".

// The translation key of the reason a name is refused, none when it may be used: no path
// separator ("/" or "\"), no "..", no leading ".", no "#*#", no NUL or other control
// character. The empty name is refused too.
std::optional<std::string> ruleSetNameError(std::string_view name);

// The name a listed file stands for: its file name less one final ".txt".
std::string ruleSetNameOfFile(std::string_view fileName);

// Whether a listed file is a rule set: its name ends in ".txt" in any letter case.
bool isRuleSetFileName(std::string_view fileName);

}  // namespace corvelo
