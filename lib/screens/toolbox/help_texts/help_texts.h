#pragma once

#include <string>

#include "lib/core/async/scheduler.h"

namespace corvelo {

// The help document on the operator's configuration host (the deployment's address, not a
// setting the remote configuration could move): the Chinese one for a Chinese user, else the
// English one.
std::string helpTextsUrl(bool chineseUser);

// A help document that does not come within this time shows its error instead of a spinner.
constexpr Duration kHelpTextsTimeLimit = std::chrono::seconds(15);

}  // namespace corvelo
