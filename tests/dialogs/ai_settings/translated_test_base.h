/*
 * Each test's constructor points the asset bundle at the build's data folder, attaches a
 * translation controller fixed to the en_US.UTF-8 locale and blocks until its texts are loaded.
 * The destructor detaches the controller and clears the bundle root again.
 */
#pragma once
// A fresh settings file and the build's English texts for each test.

#include <filesystem>
#include <memory>

#include "lib/controllers/translation_controller.h"
#include "lib/core/async/run_until_done.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/asset_bundle.h"
#include "utils/settings_test_base.h"
#include "corvelo_build_paths.h"

namespace corvelo::testing {

class TranslatedTest : public SettingsTestBase {
 protected:
  TranslatedTest() {
    AssetBundle::setRootForTesting(std::filesystem::path(CORVELO_BIN_DIR) / "data");
    translations = std::make_shared<TranslationController>([] { return "en_US.UTF-8"; });
    AppTranslations::attach(translations);
    runUntilDone(translations->initTranslations());
  }
  // Undoing both keeps the next test from starting with this test's controller attached or with
  // its bundle root still set.
  ~TranslatedTest() override {
    AppTranslations::attach(nullptr);
    AssetBundle::setRootForTesting({});
  }

  std::shared_ptr<TranslationController> translations;
};

}  // namespace corvelo::testing
