#pragma once
// The English texts of the build's locale files, for tests that read composed messages.

#include <filesystem>
#include <memory>

#include "lib/controllers/translation_controller.h"
#include "lib/core/async/run_until_done.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/asset_bundle.h"

namespace corvelo::testing {

class EnglishTexts {
 public:
  EnglishTexts() {
    AssetBundle::setRootForTesting(std::filesystem::path(CORVELO_BIN_DIR) / "data");
    controller_ = std::make_shared<TranslationController>([] { return "en_US.UTF-8"; });
    AppTranslations::attach(controller_);
    runUntilDone(controller_->initTranslations());
  }
  ~EnglishTexts() {
    AppTranslations::attach(nullptr);
    AssetBundle::setRootForTesting({});
  }

 private:
  std::shared_ptr<TranslationController> controller_;
};

}  // namespace corvelo::testing
