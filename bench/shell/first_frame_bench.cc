// Starts a program, watches the display for its first top-level window and reads its peak
// resident memory a few seconds after its first frame with content; does so for the gtkmm
// hello-world and for corvelo in turn, several rounds, and prints the medians side by side.
// corvelo runs against corvelo-operator, so every request it makes stays on loopback.
// Run under a display of its own, in a throw-away HOME (scripts/test's environment will do):
//   xvfb-run -a dbus-run-session -- build/bench/shell/first_frame_bench [rounds] [--fresh-session]
//       [--corvelo PATH]...
// (--corvelo measures another build's host instead of this tree's; given more than once, every
// round starts each of them in turn, so builds are compared side by side under the same load,
// and each round's content frame is also set against the first host's of that round.)
// With --fresh-session every start gets a D-Bus session bus of its own, as a first start after
// log-in does: what the bus starts on demand (the accessibility bus) is then part of the start,
// where rounds sharing one session find it running.
//
// Frames are seen through the damage extension on the root window: every drawing on the
// screen is reported there, whichever client made it and whenever it started listening.
// (Waiting for the window's Expose instead misses it: the server sends the map's exposure
// before a watcher that learns of the window from the map can ask for it.)
// "First frame" is the first drawing after the window is mapped; corvelo's host paints its
// still empty window then. "Content" is the first drawing after which the window shows more
// than a few colours, that is, the hello-world's label or corvelo's home page.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "corvelo_build_paths.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
  double firstFrameMs = -1;
  double contentMs = -1;
  long peakRssKb = -1;
};

long peakRssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// A session bus of its own, named in DBUS_SESSION_BUS_ADDRESS while it lives.
class FreshSessionBus {
 public:
  FreshSessionBus() {
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) previous_ = old;
    FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    char address[512] = {}, pid[32] = {};
    if (out && std::fgets(address, sizeof(address), out) && std::fgets(pid, sizeof(pid), out)) {
      std::string text(address);
      while (!text.empty() && text.back() == '\n') text.pop_back();
      setenv("DBUS_SESSION_BUS_ADDRESS", text.c_str(), 1);
      pid_ = std::atoi(pid);
    }
    if (out) pclose(out);
  }
  ~FreshSessionBus() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    if (previous_.empty()) unsetenv("DBUS_SESSION_BUS_ADDRESS");
    else setenv("DBUS_SESSION_BUS_ADDRESS", previous_.c_str(), 1);
  }
  bool ok() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  std::string previous_;
};

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// Whether the window shows more than a few colours (every 7th pixel looked at).
bool showsContent(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return false;
  std::set<unsigned long> colours;
  const long pixels = long(attributes.width) * attributes.height;
  for (long i = 0; i < pixels && colours.size() < 8; i += 7)
    colours.insert(XGetPixel(image, int(i % attributes.width), int(i / attributes.width)));
  XDestroyImage(image);
  return colours.size() >= 8;
}

Sample measure(Display* display, int damageEvent, const std::string& program) {
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  Damage damage = XDamageCreate(display, root, XDamageReportNonEmpty);
  // Drop what came before and empty the damage: a region left non-empty reports nothing more.
  XSync(display, True);
  XDamageSubtract(display, damage, None, None);
  const auto start = Clock::now();
  auto elapsed = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
  pid_t pid = spawn({program});
  Sample sample;
  if (pid <= 0) return sample;
  Window mapped = None;
  const auto limit = start + std::chrono::seconds(30);
  while (Clock::now() < limit && sample.contentMs < 0) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && event.xmap.event == root && mapped == None && !event.xmap.override_redirect)
        mapped = event.xmap.window;
      if (event.type != damageEvent + XDamageNotify) continue;
      XDamageSubtract(display, damage, None, None);
      if (mapped == None) continue;
      if (sample.firstFrameMs < 0) sample.firstFrameMs = elapsed();
      if (sample.contentMs < 0 && showsContent(display, mapped)) sample.contentMs = elapsed();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  XDamageDestroy(display, damage);
  XSelectInput(display, root, NoEventMask);
  XSync(display, True);
  std::this_thread::sleep_for(std::chrono::seconds(3));  // let the start settle
  sample.peakRssKb = peakRssKb(pid);
  stop(pid);
  return sample;
}

// Per round, a / b where both starts showed their frame: under a load that changes from round to
// round, the ratio of starts made one after the other is steadier than the ratio of medians.
std::vector<double> roundRatios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] > 0 && b[i] > 0) ratios.push_back(a[i] / b[i]);
  return ratios;
}

// Median and quartiles, "-" for none.
std::string quartiles(std::vector<double> values) {
  if (values.empty()) return "-";
  std::sort(values.begin(), values.end());
  auto at = [&](double q) { return values[size_t(q * double(values.size() - 1) + 0.5)]; };
  char text[64];
  std::snprintf(text, sizeof(text), "%.2f (quartiles %.2f-%.2f)", at(0.5), at(0.25), at(0.75));
  return text;
}

double median(std::vector<double> values) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }), values.end());
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

// corvelo-operator with its deployment file in a folder of its own; empty when it did not come up.
std::string startOperator(pid_t& pid, const std::filesystem::path& folder) {
  const auto file = folder / "deployment.json";
  pid = spawn({CORVELO_OPERATOR, "--deployment", file.string()});
  for (int i = 0; i < 200 && pid > 0; ++i) {
    if (std::filesystem::exists(file) && std::filesystem::file_size(file) > 0) return file.string();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  bool freshSession = false;
  std::vector<std::string> hosts;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--fresh-session") freshSession = true;
    else if (argument == "--corvelo" && i + 1 < argc) hosts.push_back(argv[++i]);
    else rounds = std::max(1, std::atoi(argv[i]));
  }
  if (hosts.empty()) hosts.push_back(std::string(CORVELO_BIN_DIR) + "/corvelo");
  Display* display = XOpenDisplay(nullptr);
  int damageEvent = 0, damageError = 0;
  int major = 1, minor = 1;
  if (!display || !XDamageQueryExtension(display, &damageEvent, &damageError) ||
      !XDamageQueryVersion(display, &major, &minor)) {
    std::fprintf(stderr, "no display with the damage extension\n");
    return 1;
  }
  char folderTemplate[] = "/tmp/corvelo-first-frame.XXXXXX";
  const char* folder = mkdtemp(folderTemplate);
  pid_t operatorPid = -1;
  const std::string deployment = folder ? startOperator(operatorPid, folder) : "";
  if (deployment.empty()) {
    std::fprintf(stderr, "corvelo-operator did not come up\n");
    stop(operatorPid);
    return 1;
  }
  setenv("CORVELO_DEPLOYMENT", deployment.c_str(), 1);

  struct Series {
    std::vector<double> frame, content, rss;
    void add(const Sample& sample) {
      frame.push_back(sample.firstFrameMs);
      content.push_back(sample.contentMs);
      rss.push_back(sample.peakRssKb / 1024.0);
    }
  };
  Series hello;
  std::vector<Series> apps(hosts.size());
  auto measureIn = [&](const std::string& program) {
    if (!freshSession) return measure(display, damageEvent, program);
    FreshSessionBus bus;
    if (!bus.ok()) std::fprintf(stderr, "no session bus of its own could be started\n");
    return measure(display, damageEvent, program);
  };
  for (int i = 0; i < rounds; ++i) {
    hello.add(measureIn(HELLO_WINDOW));
    for (size_t h = 0; h < hosts.size(); ++h) apps[h].add(measureIn(hosts[h]));
  }
  stop(operatorPid);
  std::filesystem::remove_all(folder);

  // Each series as its median and its range.
  auto print = [](const std::string& name, const Series& series) {
    auto range = [](std::vector<double> values) {
      std::erase_if(values, [](double v) { return v < 0; });  // starts that showed nothing
      if (values.empty()) return std::string("-");
      std::sort(values.begin(), values.end());
      char text[64];
      std::snprintf(text, sizeof(text), "%.0f-%.0f", values.front(), values.back());
      return std::string(text);
    };
    std::printf("%-12s %10.1f %-11s %10.1f %-11s %8.1f\n", name.c_str(), median(series.frame),
                range(series.frame).c_str(), median(series.content), range(series.content).c_str(),
                median(series.rss));
  };
  std::printf("%-12s %22s %22s %8s   (medians and ranges of %d rounds%s)\n", "program", "first frame ms",
              "content ms", "RSS MB", rounds, freshSession ? ", a fresh session bus each" : "");
  print("hello-world", hello);
  for (size_t h = 0; h < hosts.size(); ++h) print(hosts.size() == 1 ? "corvelo" : "corvelo " + std::to_string(h + 1), apps[h]);
  const double hf = median(hello.frame), hc = median(hello.content), hr = median(hello.rss);
  for (size_t h = 0; h < hosts.size(); ++h) {
    if (hosts.size() > 1) std::printf("corvelo %zu: %s\n", h + 1, hosts[h].c_str());
    std::printf("  ratio of first frames %.2f, of content frames %.2f (goal <= 1.5); RSS above hello-world "
                "%.1f MB (goal <= 40)\n",
                median(apps[h].frame) / hf, median(apps[h].content) / hc, median(apps[h].rss) - hr);
    std::printf("  content frame to the hello-world's of the same round: %s\n",
                quartiles(roundRatios(apps[h].content, hello.content)).c_str());
    if (h > 0)
      std::printf("  content frame to corvelo 1's of the same round: %s\n",
                  quartiles(roundRatios(apps[h].content, apps[0].content)).c_str());
  }
  XCloseDisplay(display);
  return 0;
}
