#pragma once
// X11 helpers kept apart: Xlib's macros clash with GoogleTest's names.

#include <sys/types.h>

#include <string>

namespace host_test {

// Asks the top-level window of `pid` to close, as a window manager's close button does.
// False when no window of that process was found.
bool closeWindowOf(pid_t pid);
// Whether `pid` shows its main window now.
bool windowShownOf(pid_t pid);
// For a failure message: whether the display opened, and the top-level windows of `pid` with
// their map state and name.
std::string describeWindowsOf(pid_t pid);

// Makes the display's window manager look like `name` (the EWMH check window and its name)
// while the object lives.
class FakeWindowManagerName {
 public:
  explicit FakeWindowManagerName(const char* name);
  ~FakeWindowManagerName();
  FakeWindowManagerName(const FakeWindowManagerName&) = delete;
  FakeWindowManagerName& operator=(const FakeWindowManagerName&) = delete;

 private:
  void* display_;
  unsigned long check_ = 0;
};

}  // namespace host_test
