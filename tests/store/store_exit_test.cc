// The store's worker thread is gone before OpenSSL's exit handler tears OpenSSL down, also
// when the shared store is the first user of OpenSSL in the process.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <unistd.h>

#include "lib/services/database/store_worker.h"
#include "lib/services/database_service.h"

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

}  // namespace
}  // namespace corvelo
