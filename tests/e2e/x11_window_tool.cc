// The window manager's part for the end-to-end tests, on the test display:
//   x11_window_tool close PID   asks the main window of PID to close, as a close button does,
//                               and prints how many milliseconds passed until it was no longer
//                               shown (-1 when it still was after 5 s); exit 1 without a window.
//   x11_window_tool shown PID   exit 0 while PID shows its main window, else 1.
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "host/host_x11.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s close|shown PID\n", argv[0]);
    return 2;
  }
  const pid_t pid = static_cast<pid_t>(std::atoi(argv[2]));
  if (std::strcmp(argv[1], "shown") == 0) return host_test::windowShownOf(pid) ? 0 : 1;
  if (std::strcmp(argv[1], "close") != 0) return 2;
  const auto asked = std::chrono::steady_clock::now();
  if (!host_test::closeWindowOf(pid)) {
    std::fprintf(stderr, "%s\n", host_test::describeWindowsOf(pid).c_str());
    return 1;
  }
  long gone = -1;
  while (std::chrono::steady_clock::now() - asked < std::chrono::seconds(5)) {
    if (!host_test::windowShownOf(pid)) {
      gone = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - asked)
                                   .count());
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::printf("%ld\n", gone);
  return 0;
}
