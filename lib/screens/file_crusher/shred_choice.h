#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/core/async/async_event.h"
#include "lib/core/async/task.h"
#include "lib/screens/file_crusher/shred_pick.h"

namespace corvelo {

// The paths a dialog answered, each taken as it stands (on a worker) as soon as it is chosen,
// so that the run shreds what was chosen and not what stands at those names later.
class ShredChoice {
 public:
  static std::shared_ptr<ShredChoice> take(std::vector<std::string> paths);

  // The paths still chosen, in the dialog's order.
  const std::vector<std::string>& paths() const { return paths_; }
  void drop(size_t index);
  // Completes once every pick is taken.
  Task<void> taken();
  // The picks of the paths still chosen; once taken.
  std::vector<const shred::Pick*> picks() const;

 private:
  explicit ShredChoice(std::vector<std::string> paths);
  static Task<void> takeOnWorker(std::shared_ptr<ShredChoice> self);

  std::vector<std::string> paths_;
  std::vector<size_t> kept_;  // into picks_
  std::vector<shred::Pick> picks_;
  AsyncEvent taken_;
};

}  // namespace corvelo
