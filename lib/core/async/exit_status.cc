#include "lib/core/async/exit_status.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace corvelo::exit_status {
namespace {

std::atomic<bool> exiting_{false};
std::atomic<int> status{0};

// Exit handlers and the destructors of static objects run in the reverse order of their
// registration, so one registered after an object was made runs before that object's end.
void record(int exitStatus, void*) {
  status = exitStatus;
  exiting_ = true;
}

}  // namespace

void recordFromNowOn() {
  on_exit(record, nullptr);
}

bool exiting() {
  return exiting_.load();
}

int ofExitOr(int fallback) {
  return exiting_ ? status.load() : fallback;
}

void endNow(int fallback) {
  std::fflush(nullptr);
  std::_Exit(ofExitOr(fallback));
}

}  // namespace corvelo::exit_status
