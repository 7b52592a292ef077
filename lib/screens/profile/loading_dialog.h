#pragma once
// A modal dialog with a spinner and a message while an account request runs. It closes when
// the answer of showLoadingDialog is called (or dropped), whatever has become of the page.

#include <functional>
#include <string>

namespace corvelo {

std::function<void()> showLoadingDialog(const std::string& message);

}  // namespace corvelo
