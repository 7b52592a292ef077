// startProxy as the GTK thread sees it: a Connect through the channel with the real proxy core
// and the real gsettings (on its in-memory backend, so no setting outlives the run), measuring
// the longest stall of the main loop (a 1 ms timer that cannot fire while the loop is held)
// beside the time until the answer arrives. "Inline" handles the call on the main loop itself,
// as a host without the worker does.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "embedding/method_channel.h"
#include "embedding/standard_codec.h"
#include "runner/corvel_log_folder.h"
#include "runner/corvel_proxy_plugin.h"
#include "tests/host/loopback_port.h"
#include "tests/fixtures/direct_messenger.h"
#include "corvelo_build_paths.h"

using embedding::EncodableMap;
using embedding::EncodableValue;
namespace fs = std::filesystem;

class CorvelProxyPluginTestPeer {
 public:
  static void useCore(CorvelProxyPlugin& plugin, const std::string& core) {
    plugin.proxyPath = core;
  }
};

namespace {

using Clock = std::chrono::steady_clock;

// A GNOME desktop whose gsettings keeps nothing, a dconf that does nothing, a folder for the
// logs and the core in a folder of its own.
struct Desktop {
  Desktop() {
    char name[] = "/tmp/corvelo-stall-bench.XXXXXX";
    folder = mkdtemp(name);
    fs::create_directories(folder / "tools");
    fs::create_symlink("/usr/bin/gsettings", folder / "tools" / "gsettings");
    std::ofstream(folder / "tools" / "dconf") << "#!/bin/sh\n";
    fs::permissions(folder / "tools" / "dconf", fs::perms(0755));
    fs::create_directories(folder / "plugins");
    fs::create_symlink(fs::path(CORVELO_BIN_DIR) / "plugins" / "corveln",
                       folder / "plugins" / "corveln");
    setenv("PATH", ((folder / "tools").string() + ":/usr/bin:/bin").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    setenv("CORVELO_DEPLOYMENT", CORVELO_BIN_DIR "/data/assets/deployment.json", 1);
    fs::create_directories(folder / "logs");
    setCorvelLogFolder((folder / "logs").string());
  }
  ~Desktop() { fs::remove_all(folder); }
  fs::path folder;
};

struct Observed {
  double longestStallMs = 0;
  double answerMs = 0;
  bool success = false;
};

// Runs begin() from the main loop, then the loop until done() holds; gives the loop's longest
// stall (gap between two ticks of a 1 ms timer) in milliseconds.
double longestStallUntil(std::function<void()> begin, const std::function<bool()>& done) {
  struct Watch {
    Clock::time_point last = Clock::now();
    Clock::duration longest{};
  } watch;
  guint timer = g_timeout_add(
      1,
      [](gpointer data) -> gboolean {
        auto& watch = *static_cast<Watch*>(data);
        const auto now = Clock::now();
        watch.longest = std::max(watch.longest, now - watch.last);
        watch.last = now;
        return G_SOURCE_CONTINUE;
      },
      &watch);
  g_idle_add(
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      &begin);
  corvelo::testing::DirectMessenger::runMainLoopUntil(done);
  watch.longest = std::max(watch.longest, Clock::now() - watch.last);
  g_source_remove(timer);
  return std::chrono::duration<double, std::milli>(watch.longest).count();
}

// Sends one call and runs the main loop until its answer.
Observed callAndWatch(corvelo::testing::DirectMessenger& messenger, const std::string& method,
                      const EncodableValue& arguments) {
  Observed observed;
  bool answered = false;
  Clock::time_point begin;
  auto send = [&] {
    begin = Clock::now();
    messenger.send("corvel.proxy",
                   embedding::StandardMethodCodec::encodeMethodCall({method, arguments}),
                   [&](std::vector<uint8_t> bytes) {
                     observed.answerMs =
                         std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
                     auto response = embedding::StandardMethodCodec::decodeResponse(bytes);
                     auto& value = std::get<embedding::MethodSuccess>(response).value;
                     if (auto* map = value.getIf<EncodableMap>()) {
                       observed.success = *map->find("success") == EncodableValue(true);
                     } else if (auto* flag = value.getIf<bool>()) {
                       observed.success = *flag;
                     }
                     answered = true;
                   });
  };
  observed.longestStallMs = longestStallUntil(send, [&] { return answered; });
  return observed;
}

// The same loop with nothing to do for a second: the machine's own scheduling noise.
void BM_IdleMainLoop(benchmark::State& state) {
  double stall = 0;
  for (auto _ : state) {
    const auto end = Clock::now() + std::chrono::seconds(1);
    stall = std::max(stall, longestStallUntil([] {}, [&] { return Clock::now() >= end; }));
  }
  state.counters["longest_stall_ms"] = stall;
}
BENCHMARK(BM_IdleMainLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void connectStall(benchmark::State& state, bool onWorker) {
  Desktop desktop;
  corvelo::testing::DirectMessenger messenger;
  CorvelProxyPlugin plugin;
  CorvelProxyPluginTestPeer::useCore(plugin, (desktop.folder / "plugins" / "corveln").string());
  embedding::MethodChannel channel(messenger, "corvel.proxy");
  channel.setMethodCallHandler([&](const embedding::MethodCall& call,
                                   std::unique_ptr<embedding::MethodResult> result) {
    if (onWorker) {
      plugin.HandleMethodCallAsync(call, std::move(result));
    } else {
      result->success(plugin.HandleMethodCall(call));
    }
  });
  double stall = 0, answer = 0, stopStall = 0;
  int failures = 0;
  for (auto _ : state) {
    const EncodableMap start{{"usepac", 0},
                             {"socksPort", host_test::freePort()},
                             {"httpPort", host_test::freePort()},
                             {"userid", "bench"}};
    Observed connect = callAndWatch(messenger, "startProxy", start);
    Observed disconnect = callAndWatch(messenger, "stopProxy", EncodableMap{});
    failures += !connect.success || !disconnect.success;
    stall = std::max(stall, connect.longestStallMs);
    stopStall = std::max(stopStall, disconnect.longestStallMs);
    answer += connect.answerMs;
  }
  state.counters["longest_stall_ms"] = stall;
  state.counters["stop_longest_stall_ms"] = stopStall;
  state.counters["answer_ms"] = answer / static_cast<double>(state.iterations());
  state.counters["failed"] = failures;
}

void BM_ConnectOnWorker(benchmark::State& state) { connectStall(state, true); }
void BM_ConnectInline(benchmark::State& state) { connectStall(state, false); }
BENCHMARK(BM_ConnectOnWorker)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ConnectInline)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
