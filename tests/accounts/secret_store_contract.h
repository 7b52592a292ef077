#pragma once

#include <string>
#include <vector>

#include "lib/core/secret_store.h"

namespace corvelo::testing {

// The contract every secret store keeps; answers the checks that failed (none: kept). Shared
// by the tests and by the child program that checks the real keyring.
std::vector<std::string> secretStoreContractFailures(SecretStore& store);
// For a store that would ask the user before storing (no keyring made yet): a store that must
// not ask stores nothing and says so.
std::vector<std::string> quietStoreFailures(SecretStore& store);

}  // namespace corvelo::testing
