// libcurl is opened at run time: a load that fails must reach every transfer as a clear error,
// before, during and after the load, and never let one call into a curl that is not there.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <stdexcept>
#include <string>

#include "http_test_routes.h"
#include "http_test_server.h"
#include "lib/core/async/run_until_done.h"
#include "lib/core/http/curl_library.h"
#include "lib/core/http/http_stream.h"
#include "lib/core/http/network_start.h"
#include "corvelo_test_programs.h"

using namespace std::chrono_literals;

namespace corvelo {
namespace {

using testing::HttpTestServer;
using testing::originRoutes;

constexpr const char* kAbsent = "libcorvelo-absent-curl.so.4";

TEST(CurlLibraryOpenTest, AFailureNamesTheFileAndTheReason) {
  struct Case {
    const char* file;
    const char* reason;
  };
  const Case cases[] = {
      {kAbsent, "cannot open shared object file"},
      {"libc.so.6", "curl_global_init"},  // a library without curl's functions
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      curl_library::open(c.file);
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
      const std::string text = e.what();
      EXPECT_EQ(text.rfind(std::string(c.file) + " could not be loaded: ", 0), 0u) << text;
      EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }
  }
}

// curl_global_init is not thread-safe in every libcurl: where curl's features do not say it
// is, the load runs it on the main loop, never on the worker beside GTK's threads.
TEST(CurlLibraryOpenTest, TheSetUpRunsOnAWorkerOnlyWhereCurlSaysThatIsSafe) {
  void* fake = dlopen(CORVELO_FAKE_CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(fake, nullptr) << dlerror();
  auto setThreadSafe = reinterpret_cast<void (*)(int)>(dlsym(fake, "fake_curl_set_thread_safe"));
  auto initRanOn = reinterpret_cast<int (*)(pthread_t)>(dlsym(fake, "fake_curl_init_ran_on"));
  auto initCalls = reinterpret_cast<int (*)()>(dlsym(fake, "fake_curl_init_calls"));
  ASSERT_TRUE(setThreadSafe && initRanOn && initCalls);
  VirtualTime time;
  for (const bool threadSafe : {false, true}) {
    SCOPED_TRACE(threadSafe ? "thread-safe curl" : "curl without a thread-safe set-up");
    setThreadSafe(threadSafe);
    curl_library::reloadForTesting(CORVELO_FAKE_CURL_LIBRARY);
    bool loaded = false;
    curl_library::whenLoaded([&] { loaded = true; });
    runLoopUntil([&] { return loaded; });
    EXPECT_FALSE(curl_library::failed()) << curl_library::failure();
    EXPECT_EQ(initCalls(), 1);
    EXPECT_EQ(initRanOn(pthread_self()) != 0, !threadSafe);
  }
  curl_library::reloadForTesting(curl_library::kFileName);
  dlclose(fake);
}

class CurlLibraryFailureTest : public ::testing::Test {
 protected:
  ~CurlLibraryFailureTest() override { curl_library::reloadForTesting(curl_library::kFileName); }

  HttpRequest get(const std::string& path) {
    HttpRequest request;
    request.url = server_.url(path);
    return request;
  }
  template <typename T>
  void expectLoadFailure(Task<T> task) {
    try {
      runUntilDone(std::move(task));
      ADD_FAILURE() << "a transfer went on without libcurl";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), HttpErrorKind::Other);
      EXPECT_EQ(std::string(e.what()).rfind(std::string(kAbsent) + " could not be loaded: ", 0), 0u)
          << e.what();
    }
  }

  VirtualTime time_;
  HttpTestServer server_{originRoutes};
};

TEST_F(CurlLibraryFailureTest, EveryTransferFailsWithTheReasonUntilALoadSucceeds) {
  curl_library::reloadForTesting(kAbsent);
  network_start::hold(1h);
  Task<HttpResponse> held = fetchHttp(get("/hello"));
  network_start::release();  // begins the load
  Task<HttpResponse> duringLoad = fetchHttp(get("/hello"));
  Task<std::unique_ptr<HttpStream>> stream = openHttpStream(get("/hello"));
  expectLoadFailure(std::move(held));
  expectLoadFailure(std::move(duringLoad));
  expectLoadFailure(std::move(stream));
  EXPECT_TRUE(curl_library::failed());
  expectLoadFailure(fetchHttp(get("/hello")));  // after the load
  EXPECT_EQ(server_.hits, 0);

  curl_library::reloadForTesting(curl_library::kFileName);
  EXPECT_EQ(runUntilDone(fetchHttp(get("/hello"))).body, "hello");
  EXPECT_FALSE(curl_library::failed());
}

}  // namespace
}  // namespace corvelo
