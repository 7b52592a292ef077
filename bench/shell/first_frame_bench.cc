// Starts a program, watches the display for its first top-level window to be exposed (the
// first frame) and reads its peak resident memory a few seconds later; does so for the gtkmm
// hello-world and for corvelo in turn, several rounds, and prints the medians side by side.
// Run under a display of its own, in a throw-away HOME (scripts/test's environment will do):
//   xvfb-run -a dbus-run-session -- build/bench/shell/first_frame_bench [rounds]
#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
  double firstFrameMs = -1;
  long peakRssKb = -1;
};

long peakRssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

Sample measure(Display* display, const char* program) {
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, True);
  const auto start = Clock::now();
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(program), nullptr};
  if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return {};
  Sample sample;
  const auto limit = start + std::chrono::seconds(20);
  while (Clock::now() < limit && sample.firstFrameMs < 0) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && event.xmap.event == root)
        XSelectInput(display, event.xmap.window, ExposureMask);
      if (event.type == Expose && sample.firstFrameMs < 0)
        sample.firstFrameMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));  // let the start settle
  sample.peakRssKb = peakRssKb(pid);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const std::string corvelo = std::string(CORVELO_BIN_DIR) + "/corvelo";
  std::vector<double> helloFrame, helloRss, corveloFrame, corveloRss;
  for (int i = 0; i < rounds; ++i) {
    Sample hello = measure(display, HELLO_WINDOW);
    Sample app = measure(display, corvelo.c_str());
    helloFrame.push_back(hello.firstFrameMs);
    helloRss.push_back(hello.peakRssKb / 1024.0);
    corveloFrame.push_back(app.firstFrameMs);
    corveloRss.push_back(app.peakRssKb / 1024.0);
  }
  const double hf = median(helloFrame), cf = median(corveloFrame);
  const double hr = median(helloRss), cr = median(corveloRss);
  std::printf("%-12s %16s %14s\n", "program", "first frame ms", "peak RSS MB");
  std::printf("%-12s %16.1f %14.1f\n", "hello-world", hf, hr);
  std::printf("%-12s %16.1f %14.1f\n", "corvelo", cf, cr);
  std::printf("ratio of first frames %.2f (goal <= 1.5); RSS above hello-world %.1f MB (goal <= 40)\n",
              cf / hf, cr - hr);
  XCloseDisplay(display);
  return 0;
}
