#pragma once
// The tray icon and its menu as the host shows them (a StatusNotifierItem). Its hosts open
// the menu on a click and report no clicks of their own: only a chosen menu entry comes back.
// The real one talks to the host on "corvelo/tray"; tests give their own.

#include <memory>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "embedding/binary_messenger.h"
#include "lib/core/async/task.h"

namespace corvelo {

struct TrayMenuItem {
  std::string key;    // what signalMenuItemClick reports; "" for a separator
  std::string label;
  bool separator = false;

  bool operator==(const TrayMenuItem&) const = default;
};

class TrayFacility {
 public:
  virtual ~TrayFacility() = default;

  // Shows the icon (an image file).
  virtual Task<void> setIcon(std::string path) = 0;
  virtual Task<void> setMenu(std::vector<TrayMenuItem> items) = 0;
  // Removes the icon.
  virtual Task<void> destroy() = 0;

  sigc::signal<void(const std::string&)>& signalMenuItemClick() { return click_; }

 private:
  sigc::signal<void(const std::string&)> click_;
};

std::unique_ptr<TrayFacility> makeChannelTrayFacility(embedding::BinaryMessenger& messenger);

}  // namespace corvelo
