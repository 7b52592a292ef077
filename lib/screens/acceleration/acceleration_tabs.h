#pragma once

#include <gtkmm.h>

#include <functional>
#include <vector>

#include "lib/screens/acceleration/tab_selection.h"

namespace corvelo {

// One tab of the acceleration frame: its index, label, icon and the page it shows. A page
// is created managed, given the frame's tab selection, and disposed when another tab is
// selected.
struct AccelerationTab {
  int index;
  const char* labelKey;
  const char* iconName;
  std::function<Gtk::Widget*(TabSelection& tabs)> makePage;
};

// The tabs that exist, top to bottom. A tool adds its page with one entry here.
const std::vector<AccelerationTab>& accelerationTabs();

}  // namespace corvelo
