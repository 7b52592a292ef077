#pragma once

#include <chrono>

#include "lib/core/async/timer.h"

namespace corvelo {

// Buffered body pieces resume a reader at once, without a pass through the main loop, so a
// long answer that arrived quickly would be parsed in one stretch. Readers ask this after
// each piece and give the loop a turn once they have worked for a couple of milliseconds.
class LoopBudget {
 public:
  static constexpr std::chrono::microseconds kSlice{1000};

  // True when the reader should yield now (and starts a new slice).
  bool spent() {
    auto now = std::chrono::steady_clock::now();
    if (now - sliceStart_ < kSlice) return false;
    sliceStart_ = now;
    return true;
  }

  // `co_await budget.yield()` after spent(): resumes on the next loop turn.
  static auto yield() { return sleep(Duration(0)); }

 private:
  std::chrono::steady_clock::time_point sliceStart_ = std::chrono::steady_clock::now();
};

}  // namespace corvelo
