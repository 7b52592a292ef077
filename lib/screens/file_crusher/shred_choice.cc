/*
 * Keeps a dialog's paths and the picks taken for them on a worker. drop trims the paths, and kept_
 * maps each remaining path to its pick, whose order stays that of the original paths.
 */
#include "lib/screens/file_crusher/shred_choice.h"

#include "lib/core/async/offload.h"

namespace corvelo {

ShredChoice::ShredChoice(std::vector<std::string> paths) : paths_(std::move(paths)) {
  for (size_t i = 0; i < paths_.size(); ++i) kept_.push_back(i);
}

std::shared_ptr<ShredChoice> ShredChoice::take(std::vector<std::string> paths) {
  std::shared_ptr<ShredChoice> choice(new ShredChoice(std::move(paths)));
  spawn(takeOnWorker(choice));
  return choice;
}

Task<void> ShredChoice::takeOnWorker(std::shared_ptr<ShredChoice> self) {
  // The worker gets its own copy of the paths, as drop may change paths_ on the main loop
  // meanwhile.
  auto take = [paths = self->paths_] { return shred::takePicks(paths); };
  self->picks_ = co_await offload(take);
  self->taken_.set();
}

void ShredChoice::drop(size_t index) {
  if (index >= paths_.size()) return;
  paths_.erase(paths_.begin() + static_cast<std::ptrdiff_t>(index));
  // Example: dropping index 1 of a, b, c leaves kept_ as 0, 2.
  kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(index));
}

Task<void> ShredChoice::taken() {
  co_await taken_.wait();
}

std::vector<const shred::Pick*> ShredChoice::picks() const {
  std::vector<const shred::Pick*> picks;
  if (!taken_.isSet()) return picks;
  for (size_t index : kept_) picks.push_back(&picks_[index]);
  return picks;
}

}  // namespace corvelo
