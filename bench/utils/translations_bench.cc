// Translation lookups over the shipped locale files: a hit in the current locale, and a key
// that falls through every step of the chain; and reading the files themselves, as start-up does.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "lib/controllers/translation_controller.h"
#include "lib/core/async/run_until_done.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/asset_bundle.h"
#include "lib/utils/settings_store.h"
#include "corvelo_build_paths.h"

namespace corvelo {
namespace {

class LoadedTranslations {
 public:
  // Setup ends by running initTranslations to completion, so the timed tr calls see a controller
  // that has finished starting.
  LoadedTranslations() {
    std::string pattern = "/tmp/corvelo-bench.XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    SettingsStore::useFileForTesting(dir_ / "settings.json");
    AssetBundle::setRootForTesting(std::filesystem::path(CORVELO_BIN_DIR) / "data");
    // This lambda gives the controller de_DE.UTF-8 as its locale.
    controller_ = std::make_shared<TranslationController>([] { return "de_DE.UTF-8"; });
    AppTranslations::attach(controller_);
    runUntilDone(controller_->initTranslations());
  }
  ~LoadedTranslations() {
    // Teardown undoes setup in reverse order. The settings are flushed while the scratch file is
    // still in use, the controller is detached from tr, and both test paths are cleared before the
    // folder is removed.
    runUntilDone(runUntilDone(SettingsStore::shared())->flush());
    AppTranslations::attach(nullptr);
    AssetBundle::setRootForTesting({});
    SettingsStore::useFileForTesting({});
    std::filesystem::remove_all(dir_);
  }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<TranslationController> controller_;
};

void BM_TrHit(benchmark::State& state) {
  LoadedTranslations loaded;
  for (auto _ : state) benchmark::DoNotOptimize(tr("settings.general.language.locales.de_DE"));
}
BENCHMARK(BM_TrHit);

void BM_TrMissEverywhere(benchmark::State& state) {
  LoadedTranslations loaded;
  // No locale holds this key, so each call goes through the whole fallback chain.
  for (auto _ : state) benchmark::DoNotOptimize(tr("settings.general.no_such_key"));
}
BENCHMARK(BM_TrMissEverywhere);

void BM_ReadEveryLocaleFile(benchmark::State& state) {
  // Only the asset root is set: readLocaleFiles is static and reads through
  // AssetBundle::readString, with no controller or settings store set up.
  AssetBundle::setRootForTesting(std::filesystem::path(CORVELO_BIN_DIR) / "data");
  for (auto _ : state)
    benchmark::DoNotOptimize(
        runUntilDone(TranslationController::readLocaleFiles(AssetBundle::readString)));
  AssetBundle::setRootForTesting({});
}
BENCHMARK(BM_ReadEveryLocaleFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvelo
