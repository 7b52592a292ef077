// The toolbox's speed test and port scanner on the real main loop: the speed test's rate on
// a loopback file through the stand-in proxy core against the direct route, its peak memory
// during a 1 GiB download, and a scan of every port of 127.0.0.1 with the longest time the
// main loop went without running a 1 ms timer.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "fixtures/temp_dir.h"
#include "lib/core/async/run_until_done.h"
#include "lib/core/async/timer.h"
#include "lib/screens/toolbox/port_scanner/port_scanner.h"
#include "lib/screens/toolbox/speed_test/speed_test.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/settings_store.h"
#include "tests/screens/toolbox/paced_file_server.h"
#include "tests/tools/corveln_harness.h"

namespace corvelo {
namespace {

using Clock = std::chrono::steady_clock;

// Settings in a temporary folder, and the stand-in proxy core routing loopback direct.
struct Fixture {
  testing::TempDir dir;
  std::unique_ptr<testing::CorvelnRun> core;
  Fixture() {
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    SettingsStore::useFileForTesting(dir / "settings.json");
    testing::CorvelnSetup setup;
    setup.default_acl = "{+forward-rule}\nIP-CIDR,127.0.0.0/8,DIRECT\n";
    core = std::make_unique<testing::CorvelnRun>(dir, setup);
    runUntilDone(AppSetting::setUserIntConfig("httpPort", core->http_port));
    runUntilDone(AppSetting::setUserStringConfig("listenHost", "127.0.0.1"));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The process's peak resident set in kB (VmHWM), after resetting it to the current one.
long peakRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}
void resetPeakRss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// How long the main loop was held at the most: the longest gap between two runs of a
// periodic 1 ms timer of the app's scheduler.
class LoopHoldMeter {
 public:
  LoopHoldMeter() : timer_(Timer::periodic(std::chrono::milliseconds(1), [this] { tick(); })) {}
  double longestMs() const { return std::chrono::duration<double, std::milli>(longest_).count(); }

 private:
  void tick() {
    Clock::time_point now = Clock::now();
    longest_ = std::max(longest_, now - previous_);
    previous_ = now;
  }
  Clock::time_point previous_ = Clock::now();
  Clock::duration longest_{};
  Timer timer_;
};

const SpeedTest::State& runSpeedTest(SpeedTest& test) {
  test.start();
  runLoopUntil([&] { return !test.state().isTesting; }, std::chrono::minutes(10));
  return test.state();
}

// Both routes on a 256 MiB loopback file, unpaced: the proxy route goes through corveln.
void BM_SpeedTestProxyAgainstDirect(benchmark::State& state) {
  fixture();
  testing::PacedFileServer server({256LL * 1024 * 1024, 0, true});
  std::string url = server.url();
  double direct = 0, proxy = 0;
  for (auto _ : state) {
    SpeedTest test(
        true, [&] { return url; }, {}, nullptr);
    const SpeedTest::State& s = runSpeedTest(test);
    if (!s.errorMessage.empty()) state.SkipWithError(s.errorMessage.c_str());
    direct = s.direct.speed;
    proxy = s.proxy.speed;
  }
  state.counters["direct_Mbps"] = direct;
  state.counters["proxy_Mbps"] = proxy;
  state.counters["proxy_to_direct"] = direct > 0 ? proxy / direct : 0;
}
BENCHMARK(BM_SpeedTestProxyAgainstDirect)->Unit(benchmark::kMillisecond)->Iterations(3);

// The resident memory the test adds while a 1 GiB body streams in: counted, never held.
void BM_SpeedTestPeakRss1GiB(benchmark::State& state) {
  fixture();
  testing::PacedFileServer server({1024LL * 1024 * 1024, 0, true});
  std::string url = server.url();
  double growthMb = 0;
  for (auto _ : state) {
    SpeedTest test(
        false, [&] { return url; }, {}, nullptr);
    resetPeakRss();
    long before = peakRssKb();
    const SpeedTest::State& s = runSpeedTest(test);
    if (!s.errorMessage.empty()) state.SkipWithError(s.errorMessage.c_str());
    growthMb = (peakRssKb() - before) / 1024.0;
  }
  state.counters["peak_rss_growth_MB"] = growthMb;
}
BENCHMARK(BM_SpeedTestPeakRss1GiB)->Unit(benchmark::kMillisecond)->Iterations(1);

// Every port of 127.0.0.1, 50 probes in flight, through GIO on the real main loop.
void BM_PortScanAllPortsOfLoopback(benchmark::State& state) {
  double holdMs = 0;
  size_t open = 0;
  for (auto _ : state) {
    PortScanner scanner(gioLatencyProbe(), gioHostResolver(), nullptr);
    LoopHoldMeter meter;
    scanner.start({"127.0.0.1", "1", "65535", true});
    runLoopUntil([&] { return scanner.state().complete || !scanner.state().errorKey.empty(); },
                 std::chrono::minutes(20));
    holdMs = meter.longestMs();
    open = scanner.state().openPorts.size();
  }
  state.counters["longest_loop_hold_ms"] = holdMs;
  state.counters["open_ports"] = static_cast<double>(open);
}
BENCHMARK(BM_PortScanAllPortsOfLoopback)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace corvelo
