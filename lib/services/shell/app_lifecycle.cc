/*
 * Holds a process-wide list of observer pointers, with no duplicates. report fans each state
 * change out to all of them and waits for every reaction.
 */
#include "lib/services/shell/app_lifecycle.h"

#include <algorithm>

namespace corvelo {
namespace {

std::vector<AppLifecycleObserver*>& observers() {
  static std::vector<AppLifecycleObserver*> list;
  return list;
}

}  // namespace

void AppLifecycle::addObserver(AppLifecycleObserver* observer) {
  if (!observes(observer)) observers().push_back(observer);
}

void AppLifecycle::removeObserver(AppLifecycleObserver* observer) {
  std::erase(observers(), observer);
}

bool AppLifecycle::observes(const AppLifecycleObserver* observer) {
  return std::find(observers().begin(), observers().end(), observer) != observers().end();
}

Task<void> AppLifecycle::report(AppLifecycleState state) {
  std::vector<Task<void>> reactions;
  // All reactions are collected before any is awaited. The catch-all below keeps one failing
  // observer from cutting short the wait for the rest.
  for (auto* observer : observers()) reactions.push_back(observer->didChangeAppLifecycleState(state));
  for (auto& reaction : reactions) {
    try {
      co_await reaction;
    } catch (...) {
    }
  }
}

}  // namespace corvelo
