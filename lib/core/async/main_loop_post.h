#pragma once

#include <functional>

namespace corvelo {

// Runs fn on the main loop (the default GLib main context) from any thread.
void postToMainLoop(std::function<void()> fn);

}  // namespace corvelo
