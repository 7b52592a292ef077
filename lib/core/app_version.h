#pragma once

#include <string>

namespace corvelo {

// The version of this build, from the project version.
std::string appVersion();

}  // namespace corvelo
