#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace corvelo {

// Asks running work to stop. Copies share one state: hand a copy to the work and keep one to
// call cancel(). Used from the main loop's thread.
class CancelToken {
 public:
  CancelToken();

  void cancel();
  bool cancelled() const;

  // fn runs once when cancel() is called (at once if it already was). Returns an id for
  // removeCallback(); callbacks left registered die with the last copy of the token.
  uint64_t onCancel(std::function<void()> fn);
  void removeCallback(uint64_t id);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace corvelo
