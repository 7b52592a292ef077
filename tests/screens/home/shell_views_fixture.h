#pragma once
// The shell's views on the test display: translations from the build's data folder, the
// theme on the one style sheet, and the home page's services as fakes.

#include <gtkmm.h>

#include <memory>

#include "lib/controllers/gtk_theme_applier.h"
#include "lib/controllers/theme_controller.h"
#include "lib/controllers/translation_controller.h"
#include "lib/screens/home/home_page_view.h"
#include "lib/ui/style_sheet.h"
#include "services/shell/shell_test_base.h"
#include "ui/app_texts.h"

namespace corvelo::testing {

class ShellViewsTest : public testing::ShellTestBase {
 protected:
  void SetUp() override {
    if (!AppTexts::startDisplay()) GTEST_SKIP() << "no display";
    texts = std::make_unique<AppTexts>();
    translations = texts->controller;
    ServiceRegistry::put(translations);
    theme = std::make_shared<ThemeController>(std::make_shared<GtkThemeApplier>(ui::styleSheet()));
    ServiceRegistry::put(theme);
    runUntilDone(theme->loadThemeSettings());
  }

  HomePageServices homeServices() {
    HomePageServices s;
    s.window = &window;
    s.startBackground = [] {};
    s.stopBackground = [] {};
    s.backgroundInitialized = [] { return true; };
    s.logEvent = [](const std::string&, std::optional<nlohmann::json>) {};
    return s;
  }

  std::unique_ptr<AppTexts> texts;
  std::shared_ptr<TranslationController> translations;
  std::shared_ptr<ThemeController> theme;
};

}  // namespace corvelo::testing
