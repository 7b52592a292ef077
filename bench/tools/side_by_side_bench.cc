// corveln against its reference in interleaved rounds: every round runs each contender once,
// a different one first each time, and the figures are the medians over the rounds. A ratio is
// taken within a round, so load that comes and goes on a shared machine touches both sides.
// CORVELN_BENCH_OTHER names another corveln build to run beside this tree's (the two are then
// also compared round by round); CORVELN_BENCH_ROUNDS sets the number of rounds (default 5);
// CORVELN_BENCH_PIPE_USER_PAGES the user's pipe limit the corvelns see (bench_peers.cc).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/tools/bench_peers.h"
#include "bench/tools/proxy_load.h"

namespace {

using namespace corvelo::bench;

struct Contender {
  std::string name;
  int port = 0;
  int pid = 0;  // the proxy's, 0 for none
  Handshake handshake = Handshake::None;
  bool absolute_form = false;
};

// What one run of a contender gave: its rate first, then figures by name.
struct Figures {
  double rate = 0;
  bool ok = true;
  std::map<std::string, double> named;
};

int rounds() {
  const char* text = std::getenv("CORVELN_BENCH_ROUNDS");
  return text && std::atoi(text) > 0 ? std::atoi(text) : 5;
}

// The value below which a share `q` of the values lie, between the two nearest ranks.
double quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  const double at = q * static_cast<double>(values.size() - 1);
  const std::size_t below = static_cast<std::size_t>(at);
  const std::size_t above = std::min(below + 1, values.size() - 1);
  return values[below] + (values[above] - values[below]) * (at - static_cast<double>(below));
}

double median(std::vector<double> values) {
  return quantile(std::move(values), 0.5);
}

// The values between which the median of what `values` sample lies with 95% confidence,
// whatever their distribution: the ranks that the binomial count of values below the median
// reaches (by its normal approximation). Unlike the quartiles, which show one round's scatter,
// they close in as the rounds add up.
std::pair<double, double> median_bounds(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const double n = static_cast<double>(values.size());
  const double half_width = 0.98 * std::sqrt(n);
  const auto at_rank = [&](double rank) {
    return values[static_cast<std::size_t>(std::clamp(std::round(rank), 1.0, n)) - 1];
  };
  return {at_rank(n / 2 - half_width), at_rank(1 + n / 2 + half_width)};
}

// Runs every contender once per round, in turn from a different first one, and reports each
// figure's median and the median ratio of each rate to the first contender's in the same round.
void interleave(benchmark::State& state, const std::vector<Contender>& contenders,
                const std::string& rate_name,
                const std::function<Figures(const Contender&)>& measure) {
  const std::size_t n = contenders.size();
  for (auto _ : state) {
    std::vector<std::vector<Figures>> runs(n);
    for (int round = 0; round < rounds(); ++round)
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = (static_cast<std::size_t>(round) + i) % n;
        runs[at].push_back(measure(contenders[at]));
        if (!runs[at].back().ok) state.SkipWithError((contenders[at].name + " failed").c_str());
      }
    for (std::size_t c = 0; c < n; ++c) {
      const std::string& name = contenders[c].name;
      std::vector<double> rates, ratios;
      std::map<std::string, std::vector<double>> named;
      for (std::size_t r = 0; r < runs[c].size(); ++r) {
        rates.push_back(runs[c][r].rate);
        ratios.push_back(runs[c][r].rate / runs[0][r].rate);
        for (const auto& [key, value] : runs[c][r].named) named[key].push_back(value);
      }
      state.counters[name + "_" + rate_name] = median(rates);
      if (c > 0) state.counters[name + "_to_" + contenders[0].name] = median(ratios);
      for (const auto& [key, values] : named) state.counters[name + "_" + key] = median(values);
    }
    // This tree's corveln against the other build, round by round: the median ratio of the
    // rates and of each named figure, with the quartiles that show their spread and the bounds
    // of the median.
    const auto index = [&](const std::string& name) {
      return static_cast<std::size_t>(
          std::find_if(contenders.begin(), contenders.end(),
                       [&](const Contender& c) { return c.name == name; }) -
          contenders.begin());
    };
    const std::size_t mine = index("corveln"), other = index("other_corveln");
    if (mine >= n || other >= n) continue;
    const auto compare = [&](const std::string& label, const auto& figure) {
      std::vector<double> ratios;
      for (std::size_t r = 0; r < runs[mine].size(); ++r)
        ratios.push_back(figure(runs[mine][r]) / figure(runs[other][r]));
      state.counters[label] = median(ratios);
      state.counters[label + "_q1"] = quantile(ratios, 0.25);
      state.counters[label + "_q3"] = quantile(ratios, 0.75);
      const auto [low, high] = median_bounds(ratios);
      state.counters[label + "_median_low"] = low;
      state.counters[label + "_median_high"] = high;
    };
    compare("corveln_to_other", [](const Figures& f) { return f.rate; });
    for (const auto& entry : runs[mine].front().named) {
      const std::string& key = entry.first;
      compare("corveln_to_other_" + key, [&key](const Figures& f) { return f.named.at(key); });
    }
  }
}

// The contenders after the reference: this tree's corveln, and the other build when named.
void add_corvelns(std::vector<Contender>& contenders, Handshake handshake, bool absolute_form) {
  Peers& p = peers();
  contenders.push_back(
      {"corveln", p.corveln->http_port, p.corveln->process->pid(), handshake, absolute_form});
  if (p.other_corveln)
    contenders.push_back({"other_corveln", p.other_corveln->http_port,
                          p.other_corveln->process->pid(), handshake, absolute_form});
}

void BM_SideBySide_SmallGets(benchmark::State& state) {
  Peers& p = peers();
  std::vector<Contender> contenders = {
      {"haproxy_tcp", p.haproxy_origin_port, p.haproxy->pid(), Handshake::None, false}};
  add_corvelns(contenders, Handshake::None, true);
  const int connections = static_cast<int>(state.range(0));
  interleave(state, contenders, "rps", [&](const Contender& c) {
    const SmallGetsRun run =
        run_small_gets(c.port, c.absolute_form, connections, kSmallGetsRun, c.pid);
    return Figures{run.rate(),
                   !run.failed,
                   {{"us_per_req", run.proxy_us_per_request()},
                    {"user_us_per_req", run.proxy_user_us_per_request()}}};
  });
}

void BM_SideBySide_Transfer(benchmark::State& state) {
  Peers& p = peers();
  std::vector<Contender> contenders = {{"direct", p.source.port(), 0, Handshake::None, false}};
  add_corvelns(contenders, Handshake::HttpConnect, false);
  contenders.push_back(
      {"haproxy_tcp", p.haproxy_source_port, p.haproxy->pid(), Handshake::None, false});
  const int connections = static_cast<int>(state.range(0));
  interleave(state, contenders, "gib_per_s", [&](const Contender& c) {
    const TransferRun run = run_transfer(c.port, c.handshake, connections, c.pid);
    // One GiB per run: processor seconds per GiB, all of them and the proxy's own.
    return Figures{1.0 / run.seconds,
                   run.complete,
                   {{"cpu_s_per_gib", run.proxy.total() + run.ends.total()},
                    {"proxy_cpu_s_per_gib", run.proxy.total()}}};
  });
}

}  // namespace

BENCHMARK(BM_SideBySide_SmallGets)->Arg(1)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SideBySide_Transfer)->Arg(1)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond);
