#pragma once
// The network tests' fresh app state, and a way to let virtual time pass while the real work
// that the pages wait on (file writes on workers, sockets) completes on the way.

#include "lib/core/async/timer.h"
#include "network/network_test_base.h"

namespace corvelo::testing {

class AccelerationTestBase : public NetworkTestBase {
 protected:
  // Runs the loop until d of virtual time has passed, waiting for real work meanwhile.
  void runFor(Duration d) {
    bool done = false;
    Timer until = Timer::oneShot(d, [&done] { done = true; });
    runLoopUntil([&done] { return done; });
  }
};

}  // namespace corvelo::testing
