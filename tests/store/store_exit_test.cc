// The store's worker thread is gone before OpenSSL's exit handler tears OpenSSL down, also
// when the shared store is the first user of OpenSSL in the process.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "lib/core/async/run_until_done.h"
#include "lib/services/database/document_tables.h"
#include "lib/services/database/store_worker.h"
#include "lib/services/database_service.h"
#include "lib/core/async/time_limit.h"
#include "store/store_fixture.h"

namespace corvelo {
namespace {

void workerMustBeGone() {
  if (database::StoreWorker::liveThreads() != 0) _exit(3);
}

TEST(StoreExit, TheSharedStoresThreadEndsBeforeOpenSslsExitHandler) {
  // A fresh process: nothing in it has used OpenSSL yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        DatabaseService::instance();
        // OpenSSL's first real use after the store's (as a page's first HTTP request would be),
        // then a probe that runs inside OpenSSL's own exit handler.
        OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
        OPENSSL_atexit(workerMustBeGone);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A store whose job never ends (a disk that stopped answering), made as a static; `started`
// is kept once the job runs.
DatabaseService& storeWithAJobWithoutEnd(const std::string& support, std::promise<void>& started) {
  static DatabaseService store(
      DatabaseEnvironment{[support]() -> Task<std::string> { co_return support; },
                          [](std::string, std::string) -> Task<bool> { co_return true; }});
  spawn(store.onFirstNotebook<void>([&started](database::DocumentTables&) {
    started.set_value();
    std::promise<void> never;
    never.get_future().wait();
  }));
  return store;
}

// The app's end waits for the store within a bound; a job that never ends must not hold the
// process past it, also when the store is a static that the process's exit destroys, whether
// the app's end closed it first or the process ends without that (any other way out).
TEST(StoreExit, AStoreJobThatNeverEndsDoesNotHoldTheProcessEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool closedFirst : {true, false}) {
    SCOPED_TRACE(closedFirst ? "closed first" : "not closed");
    EXPECT_EXIT(
        {
          alarm(10);  // a hang ends the child by SIGALRM, which fails the test
          store_testing::StoreFolder folder;
          static std::promise<void> started;
          DatabaseService& store = storeWithAJobWithoutEnd(folder.support().string(), started);
          const auto start = std::chrono::steady_clock::now();
          if (closedFirst) {
            const bool closed = runUntilDone(waitAtMost(store.close(), std::chrono::seconds(1)));
            if (closed) _exit(4);
          }
          started.get_future().wait();
          if (std::chrono::steady_clock::now() - start > std::chrono::seconds(3)) _exit(4);
          std::filesystem::remove_all(folder.support());
          std::exit(5);  // the status the process was ending with stays
        },
        ::testing::ExitedWithCode(5), "A store job still runs at exit");
  }
}

}  // namespace
}  // namespace corvelo
