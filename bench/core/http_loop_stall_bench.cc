// 1,000 small HTTP requests against a loopback server from the main loop's thread, with a
// 1 ms GLib tick recording the longest gap the loop goes without running it: the stall a user
// would feel in the UI while the requests run.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "lib/core/async/run_until_done.h"
#include "lib/core/http/http_client.h"
#include "support/loop_stall_meter.h"

namespace {

using namespace corvelo;

class LoopbackServer {
 public:
  LoopbackServer() {
    // Enough threads for every kept-alive connection, and no Nagle delay on small answers.
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server_.set_tcp_nodelay(true);
    server_.Get("/small", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"ip":"127.0.0.1"})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/small"; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

using bench::LoopStallMeter;

Task<int> sequential(HttpClient* client, std::string url, int count) {
  int ok = 0;
  for (int i = 0; i < count; ++i) ok += (co_await client->get(url)).status == 200;
  co_return ok;
}

Task<int> inFlight(HttpClient* client, std::string url, int count, int width) {
  int ok = 0;
  for (int done = 0; done < count; done += width) {
    std::vector<Task<HttpResponse>> batch;
    for (int i = 0; i < width && done + i < count; ++i) batch.push_back(client->get(url));
    for (auto& task : batch) ok += (co_await task).status == 200;
  }
  co_return ok;
}

void report(benchmark::State& state, double worstGap, double worstBusy, int over2, int requests) {
  state.counters["longest_gap_ms"] = worstGap;
  state.counters["longest_busy_ms"] = worstBusy;
  state.counters["gaps_over_2ms"] = over2;
  state.counters["requests_per_s"] = benchmark::Counter(requests, benchmark::Counter::kIsRate);
}

void BM_ThousandSequentialRequests(benchmark::State& state) {
  LoopbackServer server;
  HttpClient client;
  double worst = 0;
  double busy = 0;
  int over2 = 0;
  int requests = 0;
  // The process's first request pays curl's and OpenSSL's one-time set-up (about 5 ms here);
  // it runs before the meter so the figures show the steady stall.
  runUntilDone(sequential(&client, server.url(), 1), std::chrono::seconds(10));
  for (auto _ : state) {
    LoopStallMeter meter;
    const int ok = runUntilDone(sequential(&client, server.url(), 1000), std::chrono::seconds(120));
    if (ok != 1000) state.SkipWithError("a request failed");
    worst = std::max(worst, meter.longestMs());
    busy = std::max(busy, meter.longestBusyMs());
    over2 += meter.gapsOver(2);
    requests += 1000;
  }
  report(state, worst, busy, over2, requests);
}
BENCHMARK(BM_ThousandSequentialRequests)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ThousandRequestsFourInFlight(benchmark::State& state) {
  LoopbackServer server;
  HttpClient client;
  double worst = 0;
  double busy = 0;
  int over2 = 0;
  int requests = 0;
  for (auto _ : state) {
    LoopStallMeter meter;
    const int ok =
        runUntilDone(inFlight(&client, server.url(), 1000, 4), std::chrono::seconds(120));
    if (ok != 1000) state.SkipWithError("a request failed");
    worst = std::max(worst, meter.longestMs());
    busy = std::max(busy, meter.longestBusyMs());
    over2 += meter.gapsOver(2);
    requests += 1000;
  }
  report(state, worst, busy, over2, requests);
}
BENCHMARK(BM_ThousandRequestsFourInFlight)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same tick on an idle loop: the machine's own noise floor for the figures above.
void BM_IdleLoopBaseline(benchmark::State& state) {
  double worst = 0;
  double busy = 0;
  int over2 = 0;
  for (auto _ : state) {
    LoopStallMeter meter;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    runLoopUntil([end] { return std::chrono::steady_clock::now() >= end; });
    worst = std::max(worst, meter.longestMs());
    busy = std::max(busy, meter.longestBusyMs());
    over2 += meter.gapsOver(2);
  }
  report(state, worst, busy, over2, 0);
}
BENCHMARK(BM_IdleLoopBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
