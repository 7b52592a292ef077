#pragma once
// For view tests under the test display: GTK started, and the app's texts from the build's
// data folder attached for tr() for as long as the object lives.
//
//   std::unique_ptr<testing::AppTexts> texts;
//   void SetUp() override {
//     if (!testing::AppTexts::startDisplay()) GTEST_SKIP() << "no display";
//     texts = std::make_unique<testing::AppTexts>();
//   }

#include <gtkmm.h>

#include <filesystem>
#include <memory>
#include <string>

#include "lib/controllers/translation_controller.h"
#include "lib/core/async/run_until_done.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/asset_bundle.h"
#include "corvelo_build_paths.h"

namespace corvelo::testing {

class AppTexts {
 public:
  static bool startDisplay() {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    Gtk::Main::init_gtkmm_internals();
    return true;
  }

  explicit AppTexts(const std::string& locale = "en_US") {
    AssetBundle::setRootForTesting(std::filesystem::path(CORVELO_BIN_DIR) / "data");
    controller = std::make_shared<TranslationController>([locale] { return locale; });
    runUntilDone(controller->initTranslations());
    AppTranslations::attach(controller);
  }
  ~AppTexts() {
    AppTranslations::attach(nullptr);
    AssetBundle::setRootForTesting({});
  }
  AppTexts(const AppTexts&) = delete;
  AppTexts& operator=(const AppTexts&) = delete;

  std::shared_ptr<TranslationController> controller;
};

}  // namespace corvelo::testing
