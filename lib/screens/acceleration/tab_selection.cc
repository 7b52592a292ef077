#include "lib/screens/acceleration/tab_selection.h"

#include <vector>

namespace corvelo {

void TabSelection::select(int index) {
  if (index == selected_) return;
  selected_ = index;
  // A listener may rebuild pages and so add or remove listeners: call a snapshot.
  std::vector<Listener> snapshot;
  for (const auto& [id, listener] : listeners_) snapshot.push_back(listener);
  for (const auto& listener : snapshot) listener(index);
}

int TabSelection::addListener(Listener listener) {
  int id = nextId_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void TabSelection::removeListener(int id) {
  listeners_.erase(id);
}

}  // namespace corvelo
