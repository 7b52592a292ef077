// The texts written before every connect: the server list read at each naming and the
// smart-mode system rules with every built-in set on.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "lib/utils/proxy_core/rule_sets.h"
#include "lib/utils/proxy_core/server_list.h"
#include "corvelo_build_paths.h"

namespace {

// Only the parse is timed: the default list is fetched once before the loop, and DoNotOptimize
// keeps each iteration's records from being dropped as unused.
void BM_ParseDefaultServerList(benchmark::State& state) {
  const std::string& list = corvelo::proxy_core::defaultServerListString();
  for (auto _ : state) {
    auto records = corvelo::proxy_core::parseServerList(list);
    benchmark::DoNotOptimize(records);
  }
}
BENCHMARK(BM_ParseDefaultServerList);

// The built-in rule sets are read from the build folder's data/Resource once, before the loop, so
// each iteration times only the building of the rule text from the set list "-1,0,1,2,3,4,5" and
// the domain.
void BM_SystemRulesAllSetsOn(benchmark::State& state) {
  auto sets = corvelo::proxy_core::loadBuiltInRuleSets(std::filesystem::path(CORVELO_BIN_DIR) /
                                                       "data" / "Resource");
  for (auto _ : state) {
    std::string text =
        corvelo::proxy_core::selectSystemRuleConfig("-1,0,1,2,3,4,5", sets, "corvelo.com");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SystemRulesAllSetsOn);

// The loading that BM_SystemRulesAllSetsOn keeps out of its timing, here repeated from disk on
// every iteration.
void BM_LoadBuiltInRuleSets(benchmark::State& state) {
  for (auto _ : state) {
    auto sets = corvelo::proxy_core::loadBuiltInRuleSets(std::filesystem::path(CORVELO_BIN_DIR) /
                                                         "data" / "Resource");
    benchmark::DoNotOptimize(sets);
  }
}
BENCHMARK(BM_LoadBuiltInRuleSets);

}  // namespace
