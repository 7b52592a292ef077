// A library for the preload tests: its constructor notes the thread that loaded it and how
// often it ran.
#include <sys/syscall.h>
#include <unistd.h>

namespace {
long loadingThread = 0;
int constructorRuns = 0;
}  // namespace

__attribute__((constructor)) static void noteLoad() {
  loadingThread = syscall(SYS_gettid);
  ++constructorRuns;
}

extern "C" __attribute__((visibility("default"))) long corvelo_test_loading_thread() { return loadingThread; }
extern "C" __attribute__((visibility("default"))) int corvelo_test_constructor_runs() { return constructorRuns; }
