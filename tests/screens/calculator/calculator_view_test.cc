#include <gtest/gtest.h>

#include "lib/core/async/run_until_done.h"
#include "lib/screens/calculator/privacy_calculator_page.h"
#include "lib/ui/control_names.h"
#include "lib/ui/snackbar.h"
#include "lib/utils/app_setting.h"
#include "ui/gtk_test_base.h"
#include "utils/settings_test_base.h"

namespace corvelo {
namespace {

class CalculatorViewTest : public testing::GtkTest {
 protected:
  void click(const std::string& name) {
    auto* button = ui::findControl<Gtk::Button>(*page, name);
    ASSERT_NE(button, nullptr) << name;
    button->clicked();
  }
  std::string shown(int card) {
    auto* display = ui::findControl<Gtk::Label>(*page, "calculator.card" + std::to_string(card) + ".display");
    return display ? display->get_text().raw() : "<none>";
  }

  testing::TempDir dir;
  PrivacyCalculatorPage* page = nullptr;
};

TEST_F(CalculatorViewTest, CardsCountAndKeysWork) {
  SettingsStore::useFileForTesting(dir / "settings.json");
  Gtk::Window window;
  ui::SnackbarHost host;
  page = Gtk::make_managed<PrivacyCalculatorPage>();
  host.add(*page);
  window.add(host);
  window.show_all();
  runLoopUntil([&] { return shown(1) != "<none>"; });  // the stored default of two arrived
  EXPECT_EQ(shown(2), "<none>");

  for (const char* key : {"7", "+", "8", "="}) click(std::string("calculator.card0.key.") + key);
  EXPECT_EQ(shown(0), "15");
  EXPECT_EQ(shown(1), "0") << "calculators share nothing";

  click("calculator.card0.key.Copy");
  runLoopUntil([&] { return host.showing(); });
  EXPECT_EQ(host.shownTitle(), "数字已复制到剪贴板");
  Gtk::Clipboard::get()->set_text("abc");
  click("calculator.card1.key.Paste");
  runLoopUntil([&] { return host.shownTitle() == "粘贴的内容不是有效的数字"; });
  EXPECT_EQ(shown(1), "0");
  Gtk::Clipboard::get()->set_text("-12.5");
  click("calculator.card1.key.Paste");
  runLoopUntil([&] { return shown(1) == "-12.5"; });

  auto* three = ui::findControl<Gtk::MenuItem>(*page, "calculator.count.3");
  if (!three) {
    // The menu lives in its own popup window; reach it through the menu button.
    auto* button = ui::findControl<Gtk::MenuButton>(*page, "calculator.count_menu");
    ASSERT_NE(button, nullptr);
    three = ui::findControl<Gtk::MenuItem>(*button->get_popup(), "calculator.count.3");
  }
  ASSERT_NE(three, nullptr);
  three->activate();
  EXPECT_EQ(shown(2), "0");
  EXPECT_EQ(shown(3), "<none>");
  EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig("privacy_calculator_count", 0)), 3);
  runUntilDone(runUntilDone(SettingsStore::shared())->flush());
  SettingsStore::useFileForTesting({});
}

}  // namespace
}  // namespace corvelo
