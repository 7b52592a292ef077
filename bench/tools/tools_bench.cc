// Loopback throughput, request rate and memory of corveln side by side with direct transfers,
// haproxy in TCP and HTTP mode, privoxy and microsocks, all in one run.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "bench/tools/bench_peers.h"
#include "bench/tools/proxy_load.h"
#include "tests/tools/raw_socket.h"

namespace {

using namespace corvelo::bench;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The direct figure of each kind and connection count, for the ratios of the proxies.
double& direct_figure(const std::string& kind, std::int64_t connections) {
  static std::map<std::pair<std::string, std::int64_t>, double> figures;
  return figures[{kind, connections}];
}

// 1 GiB over state.range(0) connections at once per iteration. `proxy_pid` is the process in
// between (0 for the direct run), whose processor time counts too.
void transfer(benchmark::State& state, int port, Handshake handshake, int proxy_pid) {
  const bool is_direct = proxy_pid == 0;
  const int connections = static_cast<int>(state.range(0));
  double cpu_s = 0;
  for (auto _ : state) {
    const TransferRun run = run_transfer(port, handshake, connections, proxy_pid);
    state.SetIterationTime(run.seconds);
    if (!run.complete) state.SkipWithError("short transfer");
    cpu_s += run.proxy.total() + run.ends.total();
    double& direct = direct_figure("transfer", connections);
    if (is_direct)
      direct = run.seconds;
    else if (direct > 0)
      state.counters["ratio_to_direct"] = direct / run.seconds;
  }
  // Both ends (this process) and the proxy, per GiB carried (one iteration): what the second hop
  // costs, which sets the ratio once the processors are all busy.
  state.counters["cpu_s_per_gib"] = cpu_s / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(kTransferBytes) * state.iterations());
}

void BM_Transfer_Direct(benchmark::State& s) {
  transfer(s, peers().source.port(), Handshake::None, 0);
}
void BM_Transfer_Corveln_Socks5(benchmark::State& s) {
  transfer(s, peers().corveln->socks_port, Handshake::Socks5, peers().corveln->process->pid());
}
void BM_Transfer_Corveln_HttpConnect(benchmark::State& s) {
  transfer(s, peers().corveln->http_port, Handshake::HttpConnect, peers().corveln->process->pid());
}
void BM_Transfer_Haproxy_Tcp(benchmark::State& s) {
  transfer(s, peers().haproxy_source_port, Handshake::None, peers().haproxy->pid());
}
void BM_Transfer_Haproxy_TcpSplice(benchmark::State& s) {
  transfer(s, peers().haproxy_splice_source_port, Handshake::None, peers().haproxy->pid());
}
void BM_Transfer_Privoxy_HttpConnect(benchmark::State& s) {
  transfer(s, peers().privoxy_port, Handshake::HttpConnect, peers().privoxy->pid());
}
void BM_Transfer_Microsocks_Socks5(benchmark::State& s) {
  transfer(s, peers().microsocks_port, Handshake::Socks5, peers().microsocks->pid());
}

enum class SmallGetsPeer { Direct, HaproxyTcp, Other };

// Small keep-alive GETs on state.range(0) connections for a second per iteration, with the
// proxy's processor time per request. The direct and haproxy TCP figures run first, so the
// others are given as ratios to both.
void small_gets(benchmark::State& state, int port, bool absolute_form, SmallGetsPeer peer,
                int proxy_pid) {
  const int connections = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const SmallGetsRun run =
        run_small_gets(port, absolute_form, connections, kSmallGetsRun, proxy_pid);
    state.SetIterationTime(run.seconds);
    const double rate = run.rate();
    state.counters["requests_per_second"] = rate;
    if (proxy_pid > 0) {
      state.counters["proxy_us_per_request"] = run.proxy_us_per_request();
      state.counters["proxy_user_us_per_request"] = run.proxy_user_us_per_request();
    }
    double& direct = direct_figure("small", connections);
    double& haproxy_tcp = direct_figure("small_haproxy_tcp", connections);
    if (peer == SmallGetsPeer::Direct) {
      direct = rate;
    } else {
      if (direct > 0) state.counters["ratio_to_direct"] = rate / direct;
      if (peer == SmallGetsPeer::HaproxyTcp)
        haproxy_tcp = rate;
      else if (haproxy_tcp > 0)
        state.counters["ratio_to_haproxy_tcp"] = rate / haproxy_tcp;
    }
    if (run.failed) state.SkipWithError("requests failed");
  }
}

void BM_SmallGets_Direct(benchmark::State& s) {
  small_gets(s, peers().origin.port(), false, SmallGetsPeer::Direct, 0);
}
void BM_SmallGets_Haproxy_Tcp(benchmark::State& s) {
  small_gets(s, peers().haproxy_origin_port, false, SmallGetsPeer::HaproxyTcp,
             peers().haproxy->pid());
}
void BM_SmallGets_Corveln(benchmark::State& s) {
  small_gets(s, peers().corveln->http_port, true, SmallGetsPeer::Other,
             peers().corveln->process->pid());
}
// HTTP mode parses every request and answer, as corveln does.
void BM_SmallGets_Haproxy_Http(benchmark::State& s) {
  small_gets(s, peers().haproxy_http_origin_port, false, SmallGetsPeer::Other,
             peers().haproxy->pid());
}
void BM_SmallGets_Privoxy(benchmark::State& s) {
  small_gets(s, peers().privoxy_port, true, SmallGetsPeer::Other, peers().privoxy->pid());
}

// Resident memory of corveln while 1,000 tunnels are open, each having carried a line.
void BM_Corveln_RssWith1000Tunnels(benchmark::State& state) {
  using corvelo::testing::RawSocket;
  Peers& p = peers();
  const int pid = p.corveln->process->pid();
  const std::string target = "127.0.0.1:" + std::to_string(p.echo.port());
  for (auto _ : state) {
    const double before = resident_mib(pid);
    std::vector<RawSocket> tunnels;
    tunnels.reserve(1000);
    for (int i = 0; i < 1000; ++i) {
      tunnels.emplace_back(p.corveln->http_port);
      tunnels.back().send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    }
    int carried = 0;
    for (auto& t : tunnels) {
      if (t.receive_exactly(39).find(" 200 ") == std::string::npos) continue;
      t.send("line\n");
      carried += t.receive_exactly(5) == "line\n";
    }
    state.counters["rss_mib"] = resident_mib(pid);
    state.counters["rss_mib_before"] = before;
    if (carried != 1000) state.SkipWithError("a tunnel did not carry its line");
  }
}

// SIGTERM to exit, which the host relies on being quick.
void BM_Corveln_SigtermToExit(benchmark::State& state) {
  for (auto _ : state) {
    TempDir dir;
    CorvelnRun run(dir, corvelo::testing::CorvelnSetup{});
    const auto start = Clock::now();
    run.process->signal(SIGTERM);
    auto status = run.process->wait_exit(std::chrono::seconds(5));
    state.SetIterationTime(seconds_since(start));
    if (!status) state.SkipWithError("did not exit");
  }
}

void transfer_args(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(50)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
}
void small_args(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(50)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_Transfer_Direct)->Apply(transfer_args);
BENCHMARK(BM_Transfer_Corveln_Socks5)->Apply(transfer_args);
BENCHMARK(BM_Transfer_Corveln_HttpConnect)->Apply(transfer_args);
BENCHMARK(BM_Transfer_Haproxy_Tcp)->Apply(transfer_args);
BENCHMARK(BM_Transfer_Haproxy_TcpSplice)->Apply(transfer_args);
BENCHMARK(BM_Transfer_Privoxy_HttpConnect)->Apply(transfer_args);
BENCHMARK(BM_Transfer_Microsocks_Socks5)->Apply(transfer_args);
BENCHMARK(BM_SmallGets_Direct)->Apply(small_args);
BENCHMARK(BM_SmallGets_Haproxy_Tcp)->Apply(small_args);
BENCHMARK(BM_SmallGets_Corveln)->Apply(small_args);
BENCHMARK(BM_SmallGets_Haproxy_Http)->Apply(small_args);
BENCHMARK(BM_SmallGets_Privoxy)->Apply(small_args);
BENCHMARK(BM_Corveln_RssWith1000Tunnels)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Corveln_SigtermToExit)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
