#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

// Runs the GLib default main context until done() holds or two seconds pass.
inline bool runMainLoopUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

// Lets every pending idle callback run.
inline void drainMainLoop() {
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}
