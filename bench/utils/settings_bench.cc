// Settings store: a read of a cached key, and a burst of writes that coalesce into few files.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "lib/core/async/run_until_done.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/settings_store.h"

namespace corvelo {
namespace {

// A settings file in a fresh folder, removed at the end.
class ScratchSettings {
 public:
  // mkdtemp fills in the XXXXXX in place, which is why the writable data() buffer is passed; a
  // failure throws before any benchmark runs.
  ScratchSettings() {
    std::string pattern = "/tmp/corvelo-bench.XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    SettingsStore::useFileForTesting(file());
  }
  ~ScratchSettings() {
    // The flush runs while the store still points at the scratch file and before the folder is
    // removed, so pending writes land there.
    runUntilDone(runUntilDone(SettingsStore::shared())->flush());
    SettingsStore::useFileForTesting({});
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path file() const { return dir_ / "settings.json"; }

 private:
  std::filesystem::path dir_;
};

void BM_CachedStringRead(benchmark::State& state) {
  ScratchSettings scratch;
  // Written to completion first, so the timed reads find the key already stored.
  runUntilDone(AppSetting::setUserStringConfig("theme_scheme", "blueM3"));
  for (auto _ : state) {
    // The store is open, so the read completes without waiting for the loop.
    auto task = AppSetting::getUserStringConfig("theme_scheme", "");
    benchmark::DoNotOptimize(task.result());
  }
}
BENCHMARK(BM_CachedStringRead);

void BM_CachedBoolReadFromText(benchmark::State& state) {
  ScratchSettings scratch;
  // Stored as text, so each bool read starts from the string form of the value.
  runUntilDone(AppSetting::setUserStringConfig("hide_on_tray", "TRUE"));
  for (auto _ : state) {
    auto task = AppSetting::getUserBoolConfig("hide_on_tray", false);
    benchmark::DoNotOptimize(task.result());
  }
}
BENCHMARK(BM_CachedBoolReadFromText);

void BM_BurstOf10000Writes(benchmark::State& state) {
  uint64_t fileWrites = 0;
  bool lastValuesOnDisk = true;
  for (auto _ : state) {
    // A fresh file for each iteration; its destructor's flush and removal count in the iteration's
    // time.
    ScratchSettings scratch;
    auto store = runUntilDone(SettingsStore::shared());
    uint64_t before = store->fileWrites();
    // Each pass queues two writes without waiting: counter gets i and key(i % 50) gets i. The last
    // writes are counter 9999 and key49 9999, since 9999 % 50 is 49.
    for (int64_t i = 0; i < 10000; ++i) {
      spawn(AppSetting::setUserIntConfig("counter", i));
      spawn(AppSetting::setUserStringConfig("key" + std::to_string(i % 50), std::to_string(i)));
    }
    bool ok = runUntilDone(store->flush());
    fileWrites += store->fileWrites() - before;
    std::ifstream in(scratch.file());
    auto json = nlohmann::json::parse(in);
    // Stays true only if every iteration flushed successfully and left those last values on disk.
    lastValuesOnDisk = lastValuesOnDisk && ok && json["counter"] == 9999 && json["key49"] == "9999";
  }
  state.counters["file_writes_per_burst"] =
      static_cast<double>(fileWrites) / static_cast<double>(state.iterations());
  state.counters["last_values_on_disk"] = lastValuesOnDisk ? 1 : 0;
}
BENCHMARK(BM_BurstOf10000Writes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvelo
