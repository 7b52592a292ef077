/*
 * Tests loadLibrary and loadLibraryThen against a library whose constructor records the thread
 * that loaded it and how often it ran. symbolOf finds an exported function only if the library is
 * already loaded, returning null otherwise.
 */
#include "embedding/library_preload.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tests/embedding/main_loop.h"
#include "corvelo_test_programs.h"

using namespace embedding;

namespace {

template <typename Fn>
Fn symbolOf(const char* path, const char* name) {
  void* library = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (!library) return nullptr;
  auto fn = reinterpret_cast<Fn>(dlsym(library, name));
  // Drops only the reference RTLD_NOLOAD added; the pointer stays usable while the library remains
  // loaded.
  dlclose(library);
  return fn;
}

}  // namespace

TEST(LibraryPreload, LoadsOnTheCallingThreadOnceAndTellsEveryWaiterFromTheLoop) {
  ASSERT_EQ(dlopen(TEST_PRELOAD_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr)
      << "loaded before the test";
  loadLibrary(TEST_PRELOAD_LIBRARY_PATH);
  auto loadingThread =
      symbolOf<long (*)()>(TEST_PRELOAD_LIBRARY_PATH, "corvelo_test_loading_thread");
  auto runs = symbolOf<int (*)()>(TEST_PRELOAD_LIBRARY_PATH, "corvelo_test_constructor_runs");
  ASSERT_TRUE(loadingThread && runs) << "not in when the call returned";
  // Compares kernel thread ids, so the load must have happened synchronously on this thread.
  EXPECT_EQ(loadingThread(), syscall(SYS_gettid)) << "loaded on another thread";

  int told = 0;
  // Two waiters on an already-loaded library. Neither may run inside the call; both run later from
  // the main loop, and one constructor run shows no second load.
  for (int i = 0; i < 2; ++i) loadLibraryThen(TEST_PRELOAD_LIBRARY_PATH, [&] { ++told; });
  EXPECT_EQ(told, 0) << "a waiter ran inside the call";
  ASSERT_TRUE(runMainLoopUntil([&] { return told == 2; }));
  EXPECT_EQ(runs(), 1);
}

TEST(LibraryPreload, AMissingLibraryStillTellsItsWaiters) {
  bool told = false;
  loadLibraryThen("/nonexistent/libcorvelo-missing.so", [&] { told = true; });
  // Even for a failed load, the waiter is told only from the loop, not inside the call.
  EXPECT_FALSE(told);
  EXPECT_TRUE(runMainLoopUntil([&] { return told; }));
}
