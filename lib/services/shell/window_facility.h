#pragma once
// The main window as the host's window manager shows it: title, size, placement, visibility,
// and its events ("close", "minimize", "restore", "show", "hide", ...). The real one talks to
// the host on "corvelo/window_manager"; tests give their own.

#include <memory>
#include <string>

#include <sigc++/sigc++.h>

#include "embedding/binary_messenger.h"
#include "lib/core/async/task.h"

namespace corvelo {

class WindowFacility {
 public:
  virtual ~WindowFacility() = default;

  virtual Task<void> setTitle(std::string title) = 0;
  virtual Task<void> setMinimumSize(int width, int height) = 0;
  virtual Task<void> maximize() = 0;
  virtual Task<void> center() = 0;
  virtual Task<void> show() = 0;
  virtual Task<void> hide() = 0;
  virtual Task<void> focus() = 0;
  // While on, the window's close button only reports "close"; the app closes it itself.
  virtual Task<void> setPreventClose(bool prevent) = 0;
  virtual Task<void> destroy() = 0;

  sigc::signal<void(const std::string&)>& signalEvent() { return event_; }

 private:
  sigc::signal<void(const std::string&)> event_;
};

// The host's window manager over its method channel.
std::unique_ptr<WindowFacility> makeChannelWindowFacility(embedding::BinaryMessenger& messenger);

}  // namespace corvelo
