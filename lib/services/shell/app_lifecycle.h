#pragma once
// The application's lifecycle as the app logic sees it, and the observers told of it. The
// app is detached when it ends: the window's close reports it and waits, bounded, for what
// the observers do then.

#include <vector>

#include "lib/core/async/task.h"

namespace corvelo {

enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

class AppLifecycleObserver {
 public:
  virtual ~AppLifecycleObserver() = default;
  // The task ends when the observer's reaction is done.
  virtual Task<void> didChangeAppLifecycleState(AppLifecycleState state) = 0;
};

class AppLifecycle {
 public:
  static void addObserver(AppLifecycleObserver* observer);
  static void removeObserver(AppLifecycleObserver* observer);
  static bool observes(const AppLifecycleObserver* observer);
  // Tells every observer, then waits for all of them; errors are dropped.
  static Task<void> report(AppLifecycleState state);
};

}  // namespace corvelo
