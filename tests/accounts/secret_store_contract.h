#pragma once

#include <string>
#include <vector>

#include "lib/core/secret_store.h"

namespace corvelo::testing {

// The contract every secret store keeps; answers the checks that failed (none: kept). Shared
// by the tests and by the child program that checks the real keyring.
std::vector<std::string> secretStoreContractFailures(SecretStore& store);

}  // namespace corvelo::testing
