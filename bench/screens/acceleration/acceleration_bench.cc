// The server picker's latency test of 100 servers on loopback (listeners and closed ports)
// through the GIO probe on the real main loop, and the control panel's speed poll per tick.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/core/async/run_until_done.h"
#include "lib/screens/control_panel/control_panel.h"
#include "lib/screens/server_selection/server_selection.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/server_core_manager.h"
#include "lib/utils/settings_store.h"
#include "corvelo_build_paths.h"

namespace corvelo {
namespace {

using Clock = std::chrono::steady_clock;

// Settings in a fresh temporary file for the whole run.
void useTemporarySettings() {
  // Both benchmarks below call this, and the static flag runs the setup once per process, so they
  // share one folder and one settings file.
  static bool done = false;
  if (done) return;
  done = true;
  // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array and not a
  // string literal.
  char folder[] = "/tmp/corvelo-bench-XXXXXX";
  std::filesystem::path dir = mkdtemp(folder);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("TMPDIR", dir.c_str(), 1);
  SettingsStore::useFileForTesting(dir / "settings.json");
  ServerCoreManager::setResourceDirForTesting(std::filesystem::path(CORVELO_BIN_DIR) / "data" /
                                              "Resource");
  ServerCoreManager::setAccountAccess({[] { return true; }, [] { return std::nullopt; }});
}

// Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads that chosen
// port back into *port.
int loopbackListener(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(fd, 128);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  *port = ntohs(address.sin_port);
  return fd;
}

// Every server's host is taken as 127.0.0.1: the record's port says where it listens.
class LoopbackProbe : public LatencyProbe {
 public:
  Task<std::optional<Duration>> measure(std::string, int port, Duration limit,
                                        CancelToken cancel) override {
    auto probe = gioLatencyProbe();
    std::string host = "127.0.0.1";
    co_return co_await probe->measure(host, port, limit, cancel);
  }
};

// The longest time the main loop went without running a 1 ms timeout.
struct LoopWatch {
  Clock::time_point last = Clock::now();
  Clock::duration longest{};
  // Members initialize in declaration order, so last is set before the 1 ms timeout starts. The
  // source holds this, and the destructor removes it so tick never runs on a destroyed watch.
  guint id = g_timeout_add(1, &LoopWatch::tick, this);
  ~LoopWatch() { g_source_remove(id); }
  static gboolean tick(gpointer self) {
    auto* watch = static_cast<LoopWatch*>(self);
    auto now = Clock::now();
    // Each tick keeps the gap since the previous one. A loop blocked for 40 ms makes the next tick
    // see about 40 ms.
    watch->longest = std::max(watch->longest, now - watch->last);
    watch->last = now;
    return G_SOURCE_CONTINUE;
  }
};

void BM_LatencyTestOf100Servers(benchmark::State& state) {
  useTemporarySettings();
  std::vector<int> open;
  std::string list;
  for (int i = 0; i < 100; ++i) {
    int port = 0;
    int fd = loopbackListener(&port);
    // For i = 3, 7, …, 99 the socket is closed and its port left refusing. That is 25 of the 100
    // servers; the other 75 stay open until the benchmark ends.
    if (i % 4 == 3) {
      close(fd);  // every fourth server refuses
    } else {
      open.push_back(fd);
    }
    std::string id = std::to_string(i + 1);
    // Each record ends in ';', has the listener's port as its last field, and the value i % 3
    // cycles 0, 1, 2 across the servers.
    list += id + ",us01,1,Server " + id + ",Server " + id + "," + std::to_string(i % 3) +
            ",1,1,4,0,0," + std::to_string(port) + ";";
  }
  runUntilDone(AppSetting::setUserStringConfig("corvelsrvlists", list));
  auto probe = std::make_shared<LoopbackProbe>();
  double worstHoldMs = 0, worstTestMs = 0;
  int answered = 0;
  for (auto _ : state) {
    runUntilDone(AppSetting::setUserIntConfig("kLastLatencyTest", wallNowMillis()));
    // A new page for each iteration. The watch is made only after loadServers, so its longest gap
    // covers just the latency test.
    ServerSelection page("1", [](auto) {}, probe);
    runUntilDone(page.loadServers());
    LoopWatch watch;
    auto started = Clock::now();
    runUntilDone(page.testLatency());
    worstTestMs = std::max(worstTestMs, std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    worstHoldMs = std::max(worstHoldMs, std::chrono::duration<double, std::milli>(watch.longest).count());
    // Reset on each iteration, so the reported count is from the last run only, while the two
    // times are the worst of all runs.
    answered = 0;
    for (int i = 1; i <= 100; ++i) answered += page.latencyOf(std::to_string(i)).has_value();
  }
  for (int fd : open) close(fd);
  state.counters["results"] = answered;
  state.counters["test_ms"] = worstTestMs;
  state.counters["longest_loop_hold_ms"] = worstHoldMs;
}
BENCHMARK(BM_LatencyTestOf100Servers)->Iterations(5)->Unit(benchmark::kMillisecond);

class AnsweringProxy : public ProxyControl {
 public:
  Task<EncodableMap> connect(EncodableMap) override { co_return EncodableMap{}; }
  Task<bool> stopProxy() override { co_return true; }
  Task<EncodableMap> getProxyStats() override { co_return EncodableMap{}; }
  Task<EncodableMap> getNetworkStats() override {
    // polls rises on every call, so uploadSpeed is different on each tick: 12346 on the first
    // call, 12347 on the next.
    ++polls;
    EncodableMap stats{{"uploadSpeed", 12345.0 + polls}, {"downloadSpeed", 2.5e6}, {"isProxyRunning", true}};
    co_return stats;
  }
  Task<bool> checkResetProxyConfig() override { co_return true; }
  Task<std::string> getProxyIP() override { co_return ""; }
  Task<std::optional<EncodableMap>> checkToReconnect() override { co_return std::nullopt; }
  sigc::connection onCoreStopped(std::function<void(const ProxyCoreStop&)> listener) override {
    return coreStopped.connect(std::move(listener));
  }
  std::optional<DesktopKept> desktopKept() const override { return std::nullopt; }
  sigc::connection onDesktopRestored(std::function<void()> listener) override {
    return desktopRestored.connect(std::move(listener));
  }
  sigc::connection onDesktopRepaired(std::function<void()> listener) override {
    return desktopRestored.connect(std::move(listener));
  }
  sigc::signal<void(const ProxyCoreStop&)> coreStopped;
  sigc::signal<void()> desktopRestored;
  int polls = 0;
};

// One tick of the 1600 ms poll: the answer, its formatting and the redraw notice.
void BM_SpeedPollTick(benchmark::State& state) {
  useTemporarySettings();
  VirtualTime time;
  auto proxy = std::make_shared<AnsweringProxy>();
  TabSelection tabs;
  ControlPanel panel(tabs, PageServices{proxy, {}});
  int redraws = 0;
  // The counter is hooked before initializeApp, so redraws also counts any notices raised by
  // start-up and by the first tick.
  panel.onChanged = [&] { ++redraws; };
  runUntilDone(panel.initializeApp());
  time.advance(ControlPanel::kSpeedPeriod);  // the first tick reads the running info
  // One iteration is one poll: moving virtual time on by exactly kSpeedPeriod makes one tick due.
  for (auto _ : state) time.advance(ControlPanel::kSpeedPeriod);
  // kAvgIterations divides the total by the iteration count. For example, 2000 redraws over 1000
  // iterations reports 2.0.
  state.counters["redraws_per_tick"] =
      benchmark::Counter(redraws, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SpeedPollTick)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvelo
