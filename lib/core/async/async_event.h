#pragma once
// An event that coroutines wait for: `co_await event.wait()` suspends until set() and returns
// at once while the event stays set; set() resumes every waiter from the main loop, never from
// inside the caller of set(). reset() makes later waits suspend again. Main loop only.

#include <coroutine>
#include <vector>

namespace corvelo {

class AsyncEvent {
 public:
  AsyncEvent() = default;
  AsyncEvent(const AsyncEvent&) = delete;
  AsyncEvent& operator=(const AsyncEvent&) = delete;

  struct Wait {
    AsyncEvent& event;
    bool await_ready() const noexcept { return event.set_; }
    void await_suspend(std::coroutine_handle<> waiter) { event.waiters_.push_back(waiter); }
    void await_resume() const noexcept {}
  };
  Wait wait() { return {*this}; }

  void set();
  void reset() { set_ = false; }
  bool isSet() const { return set_; }

 private:
  bool set_ = false;
  std::vector<std::coroutine_handle<>> waiters_;
};

}  // namespace corvelo
