#pragma once
// The app-wide configuration sync as the chat pages use it: every page counts as one user, and
// the sync is stopped only when the last chat page goes and the chat pages were the ones who
// started it. A sync somebody else runs (the home page's) is never stopped from here.

#include <functional>

namespace corvelo {

class BackgroundUsers {
 public:
  struct Service {
    std::function<bool()> started;
    std::function<void()> start, stop;
  };
  // Each user calls acquire once and release once.
  static void acquire(const Service& service);
  static void release(const Service& service);
  static int users();

 private:
  static int users_;
  static bool startedByUs_;
};

}  // namespace corvelo
