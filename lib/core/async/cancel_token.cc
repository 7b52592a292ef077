#include "lib/core/async/cancel_token.h"

#include <map>

namespace corvelo {

struct CancelToken::State {
  bool cancelled = false;
  uint64_t nextId = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() {
  if (state_->cancelled) return;
  state_->cancelled = true;
  auto callbacks = std::move(state_->callbacks);
  state_->callbacks.clear();
  auto keep = state_;  // a callback may drop the last other copy
  for (auto& [id, fn] : callbacks) fn();
}

bool CancelToken::cancelled() const {
  return state_->cancelled;
}

uint64_t CancelToken::onCancel(std::function<void()> fn) {
  if (state_->cancelled) {
    fn();
    return 0;
  }
  const uint64_t id = state_->nextId++;
  state_->callbacks.emplace(id, std::move(fn));
  return id;
}

void CancelToken::removeCallback(uint64_t id) {
  state_->callbacks.erase(id);
}

}  // namespace corvelo
