#pragma once

#include <memory>

namespace corvelo {

// A weak view of a Lifetime: a coroutine keeps one and, after every co_await, checks alive()
// before touching its owner (widgets, state, notices).
class LifetimeToken {
 public:
  LifetimeToken() = default;
  bool alive() const { return !flag_.expired(); }
  explicit operator bool() const { return alive(); }

 private:
  friend class Lifetime;
  explicit LifetimeToken(std::weak_ptr<const void> flag) : flag_(std::move(flag)) {}
  std::weak_ptr<const void> flag_;
};

// Owned by a page or dialog (as a member, destroyed with it). end() kills every token early,
// for instance when a view is disposed before its object goes away.
class Lifetime {
 public:
  Lifetime() = default;
  ~Lifetime() = default;
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  LifetimeToken token() const { return LifetimeToken(flag_); }
  bool alive() const { return static_cast<bool>(flag_); }
  void end() { flag_.reset(); }

 private:
  std::shared_ptr<const void> flag_ = std::make_shared<int>(0);
};

}  // namespace corvelo
