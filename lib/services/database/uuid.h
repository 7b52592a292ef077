#pragma once

#include <string>

namespace corvelo::database {

// A random (version 4) UUID in its 36-character lower-case form.
std::string newUuid();

}  // namespace corvelo::database
