// Checks the secret store contract against the desktop's Secret Service, in a process of its
// own: the keyring test starts it on a private bus that ends with the test, and GDBus ends a
// process whose shared session connection closes. Prints each failed check on a line.
// With "--no-login-keyring" (a daemon that has no keyring yet) it checks instead that a
// store which must not ask leaves the keyring alone.
// Exit status: 0 kept, 1 a check failed, 77 the keyring did not come up.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "lib/core/async/run_until_done.h"
#include "secret_store_contract.h"

int main(int argc, char** argv) {
  using corvelo::SecretStore;
  corvelo::LibsecretStore store;
  // The daemon takes its name on the bus shortly after it starts; until then the store is
  // unavailable. Bounded: at most 50 tries, 100 ms apart.
  SecretStore::Lookup first;
  for (int i = 0; i < 50; ++i) {
    first = corvelo::runUntilDone(store.lookup("corvelo-test-key"));
    if (first.status != SecretStore::Status::Unavailable) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (first.status == SecretStore::Status::Unavailable) return 77;
  const bool noLoginKeyring = argc > 1 && std::strcmp(argv[1], "--no-login-keyring") == 0;
  auto failures = noLoginKeyring ? corvelo::testing::quietStoreFailures(store)
                                 : corvelo::testing::secretStoreContractFailures(store);
  for (const auto& failure : failures) std::printf("%s\n", failure.c_str());
  return failures.empty() ? 0 : 1;
}
