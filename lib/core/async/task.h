#pragma once

#include <cassert>
#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvelo {

template <typename T = void>
class Task;

namespace detail {

// Writes one line to standard error for an exception that no one will ever see.
void reportUnobservedException(std::exception_ptr error) noexcept;
// A default-constructed or moved-from Task has no coroutine to wait for; awaiting it, or
// asking for its result, throws std::logic_error in every build.
[[noreturn]] void throwEmptyTask();
[[noreturn]] void throwUnfinishedTask();

// Shared by Task<T> and Task<void>: who to resume at the end, and whether the Task object
// has let go of the frame (then the frame frees itself when it finishes).
struct TaskPromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;
  bool detached = false;
  bool observed = false;

  std::suspend_never initial_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }

  template <typename Promise>
  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept {
      TaskPromiseBase& promise = self.promise();
      if (promise.continuation) return promise.continuation;
      if (promise.detached) {
        if (promise.error) reportUnobservedException(promise.error);
        self.destroy();
      }
      return std::noop_coroutine();
    }
    void await_resume() const noexcept {}
  };
};

template <typename T>
struct TaskPromise : TaskPromiseBase {
  std::optional<T> value;

  Task<T> get_return_object() noexcept;
  FinalAwaiter<TaskPromise> final_suspend() noexcept { return {}; }
  template <typename U>
  requires std::is_convertible_v<U&&, T>
  void return_value(U&& result) { value.emplace(std::forward<U>(result)); }
  T take() {
    observed = true;
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct TaskPromise<void> : TaskPromiseBase {
  Task<void> get_return_object() noexcept;
  FinalAwaiter<TaskPromise> final_suspend() noexcept { return {}; }
  void return_void() noexcept {}
  void take() {
    observed = true;
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

// A coroutine that starts running at once, like a future: calling a Task-returning function
// runs it up to its first real wait. `co_await task` waits for its result (or rethrows its
// exception). Dropping a Task that has not finished lets it run on by itself, as spawn() does;
// an exception that then ends it is reported on standard error instead of being lost.
//
// Await a Task at most once. Everything runs on the main loop's thread.
//
// Beware of coroutine lambdas with captures: the captures live in the lambda object, not in
// the coroutine frame. Pass what the coroutine needs as parameters instead.
//
// GCC 12 miscompiles a braced temporary inside a co_await expression, such as
// `co_await send(Request{.url = u})` (a bad free at run time): make it a named variable first.
template <typename T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() noexcept = default;
  explicit Task(Handle handle) noexcept : handle_(handle) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { release(); }

  bool valid() const noexcept { return static_cast<bool>(handle_); }
  bool done() const noexcept { return handle_ && handle_.done(); }

  // The result of a finished task; rethrows its exception. Only for a task that is done();
  // throws std::logic_error for an empty or unfinished one.
  T result() {
    if (!handle_) detail::throwEmptyTask();
    if (!handle_.done()) detail::throwUnfinishedTask();
    return handle_.promise().take();
  }

  auto operator co_await() && noexcept { return Awaiter{handle_}; }
  auto operator co_await() & noexcept { return Awaiter{handle_}; }

  // Lets go of the frame without waiting; used by spawn().
  void detach() noexcept { release(); }

 private:
  struct Awaiter {
    Handle handle;
    bool await_ready() const noexcept { return !handle || handle.done(); }
    void await_suspend(std::coroutine_handle<> waiter) noexcept {
      assert(!handle.promise().continuation && "a Task is awaited at most once");
      handle.promise().continuation = waiter;
    }
    T await_resume() {
      if (!handle) detail::throwEmptyTask();
      return handle.promise().take();
    }
  };

  void release() noexcept {
    if (!handle_) return;
    Handle handle = std::exchange(handle_, {});
    if (handle.done()) {
      auto& promise = handle.promise();
      if (promise.error && !promise.observed && !promise.continuation) {
        reportUnobservedException(promise.error);
      }
      handle.destroy();
    } else if (!handle.promise().continuation) {
      handle.promise().detached = true;
    }
    // With a continuation set, the awaiting coroutine owns this Task through its frame and
    // never drops it mid-await; nothing more to do.
  }

  static void reportUnobservedException(std::exception_ptr error) noexcept {
    detail::reportUnobservedException(std::move(error));
  }

  Handle handle_;
};

namespace detail {
template <typename T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}
}  // namespace detail

// Starts (or keeps running) a task that nobody waits for. If it ends with an exception, that
// exception is written once to standard error.
template <typename T>
void spawn(Task<T> task) {
  task.detach();
}

}  // namespace corvelo
