/*
 * Answers this build's version text, from the generated version header.
 */
#include "lib/core/app_version.h"

#include "corvelo_version.h"

namespace corvelo {

std::string appVersion() { return CORVELO_VERSION; }

}  // namespace corvelo
