#pragma once

#include <functional>
#include <map>

namespace corvelo {

// The acceleration frame's selected tab, with change notification; the control panel selects
// the rule editor's tab through it.
class TabSelection {
 public:
  static constexpr int kControlPanel = 0;
  static constexpr int kRuleEditor = 1;
  static constexpr int kNetworkSettings = 2;
  static constexpr int kToolbox = 3;
  static constexpr int kAppDownload = 4;

  int selected() const { return selected_; }
  // Notifies the listeners only when the index changes.
  void select(int index);

  using Listener = std::function<void(int index)>;
  int addListener(Listener listener);
  void removeListener(int id);

 private:
  int selected_ = kControlPanel;
  int nextId_ = 1;
  std::map<int, Listener> listeners_;
};

}  // namespace corvelo
