/*
 * Runs a fixed script of lookups, stores and removals against any SecretStore, driving each
 * asynchronous call to its end with runUntilDone. It records the text of every expectation that
 * did not hold and carries on, rather than stopping at the first. The order matters: the key must
 * be absent at the start, each check relies on what the earlier steps left, and the script ends by
 * removing the key. quietStoreFailures covers a store that would ask first, where
 * storeWithoutAsking must decline and leave nothing.
 */
#include "secret_store_contract.h"

#include "lib/core/async/run_until_done.h"

namespace corvelo::testing {

std::vector<std::string> secretStoreContractFailures(SecretStore& store) {
  using Status = SecretStore::Status;
  std::vector<std::string> failures;
  // Collects the message of a broken expectation instead of asserting, so one failure does not
  // skip the steps after it.
  auto check = [&failures](bool kept, const char* what) {
    if (!kept) failures.emplace_back(what);
  };
  check(runUntilDone(store.lookup("corvelo-test-key")).status == Status::NotFound,
        "a missing key is not found");
  check(runUntilDone(store.store("corvelo-test-key", "Corvelo test", "s3cret ü")),
        "storing succeeds");
  auto found = runUntilDone(store.lookup("corvelo-test-key"));
  check(found.status == Status::Found && found.secret == "s3cret ü",
        "the stored secret is found as stored");
  check(runUntilDone(store.store("corvelo-test-key", "Corvelo test", "second")),
        "storing again succeeds");
  check(runUntilDone(store.lookup("corvelo-test-key")).secret == "second",
        "storing again replaces the secret");
  // A second key must stay absent, so storing is tied to its key and does not fill a single shared
  // slot.
  check(runUntilDone(store.lookup("corvelo-other-key")).status == Status::NotFound,
        "another key stays missing");
  check(runUntilDone(store.remove("corvelo-test-key")), "removing succeeds");
  check(runUntilDone(store.lookup("corvelo-test-key")).status == Status::NotFound,
        "a removed key is not found");
  // Removing a key that is already gone must still answer true; an absent key is not an error.
  check(runUntilDone(store.remove("corvelo-test-key")), "removing nothing succeeds");
  check(runUntilDone(store.storeWithoutAsking("corvelo-test-key", "Corvelo test", "quiet")),
        "storing without asking succeeds in an open store");
  check(runUntilDone(store.lookup("corvelo-test-key")).secret == "quiet",
        "what was stored without asking is found");
  check(runUntilDone(store.remove("corvelo-test-key")), "removing it succeeds");
  return failures;
}

std::vector<std::string> quietStoreFailures(SecretStore& store) {
  using Status = SecretStore::Status;
  std::vector<std::string> failures;
  // In a store that would ask, storing without asking has to answer false.
  if (runUntilDone(store.storeWithoutAsking("corvelo-test-key", "Corvelo test", "quiet")))
    failures.emplace_back("storing without asking answers false where it would ask");
  // This is checked apart from the answer, because a false answer alone does not show that nothing
  // was kept.
  if (runUntilDone(store.lookup("corvelo-test-key")).status == Status::Found)
    failures.emplace_back("storing without asking stores nothing where it would ask");
  return failures;
}

}  // namespace corvelo::testing
