/*
 * Drives the privacy calculator page in a shown GTK window with a snackbar host, finding buttons,
 * display labels and menu items by their control names. One test presses keys and Copy and Paste
 * on separate cards, checks the notices and changes the card count through the count menu. The
 * other rebuilds the page in several locales and reads the menu texts and the copy notice. Both
 * point settings at a file in a temporary directory and reset that path at the end, flushing the
 * store first.
 */
#include <gtest/gtest.h>

#include <memory>

#include "lib/core/async/run_until_done.h"
#include "lib/screens/calculator/privacy_calculator_page.h"
#include "lib/ui/control_names.h"
#include "lib/ui/snackbar.h"
#include "lib/utils/app_setting.h"
#include "ui/app_texts.h"
#include "ui/gtk_test_base.h"
#include "utils/settings_test_base.h"
#include "fixtures/clipboard_turn.h"

namespace corvelo {
namespace {

class CalculatorViewTest : public testing::GtkTest {
 protected:
  void click(const std::string& name) {
    auto* button = ui::findControl<Gtk::Button>(*page, name);
    // ASSERT in a helper returns only from click, so the test goes on after a missing button, with
    // that failure recorded.
    ASSERT_NE(button, nullptr) << name;
    button->clicked();
  }
  std::string shown(int card) {
    auto* display = ui::findControl<Gtk::Label>(*page, "calculator.card" + std::to_string(card) + ".display");
    return display ? display->get_text().raw() : "<none>";
  }

  // The menu item of a count; the menu lives in its own popup window.
  Gtk::MenuItem* countItem(int count) {
    auto* button = ui::findControl<Gtk::MenuButton>(*page, "calculator.count_menu");
    if (!button) return nullptr;
    const std::string name = "calculator.count." + std::to_string(count);
    // The page tree is searched first, and the menu button's popup only when the item is not found
    // there.
    if (auto* item = ui::findControl<Gtk::MenuItem>(*page, name)) return item;
    return ui::findControl<Gtk::MenuItem>(*button->get_popup(), name);
  }

  // The page in a shown window, its notices in the window's snackbar host.
  struct Shown {
    Gtk::Window window;
    ui::SnackbarHost host;
  };
  std::unique_ptr<Shown> showPage() {
    auto shown = std::make_unique<Shown>();
    // make_managed hands the page to its GTK container, so the page member points at a live widget
    // only while the returned Shown lives.
    page = Gtk::make_managed<PrivacyCalculatorPage>();
    shown->host.add(*page);
    shown->window.add(shown->host);
    shown->window.show_all();
    return shown;
  }

  testing::TempDir dir;
  PrivacyCalculatorPage* page = nullptr;
};

TEST_F(CalculatorViewTest, CardsCountAndKeysWork) {
  const testing::ClipboardTurn turn;  // this test copies and reads the display's clipboard
  // Settings go to a file in the temporary directory, and the empty path at the end undoes this
  // for later tests.
  SettingsStore::useFileForTesting(dir / "settings.json");
  auto window = showPage();
  ui::SnackbarHost& host = window->host;
  // Cards appear only after the stored count loads. Its default of two gives cards 0 and 1 and no
  // card 2.
  runLoopUntil([&] { return shown(1) != "<none>"; });  // the stored default of two arrived
  EXPECT_EQ(shown(2), "<none>");

  for (const char* key : {"7", "+", "8", "="}) click(std::string("calculator.card0.key.") + key);
  EXPECT_EQ(shown(0), "15");
  EXPECT_EQ(shown(1), "0") << "calculators share nothing";

  click("calculator.card0.key.Copy");
  runLoopUntil([&] { return host.showing(); });
  EXPECT_EQ(host.shownTitle(), "calculator.copied");
  // "abc" fails the number check, so the paste shows the invalid-paste notice and leaves card 1 at
  // "0".
  Gtk::Clipboard::get()->set_text("abc");
  click("calculator.card1.key.Paste");
  runLoopUntil([&] { return host.shownTitle() == "calculator.paste_invalid"; });
  EXPECT_EQ(shown(1), "0");
  Gtk::Clipboard::get()->set_text("-12.5");
  click("calculator.card1.key.Paste");
  runLoopUntil([&] { return shown(1) == "-12.5"; });

  auto* three = countItem(3);
  ASSERT_NE(three, nullptr);
  // Choosing three adds card 2 at once and stores 3 in the settings.
  three->activate();
  EXPECT_EQ(shown(2), "0");
  EXPECT_EQ(shown(3), "<none>");
  EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig("privacy_calculator_count", 0)), 3);
  // The outer runUntilDone waits for the shared store and the inner one for its flush, so the file
  // is written before its path is reset.
  runUntilDone(runUntilDone(SettingsStore::shared())->flush());
  SettingsStore::useFileForTesting({});
}

// The count menu, its tooltip and the cards' notices are in the user's language; Chinese
// users keep the Chinese texts.
TEST_F(CalculatorViewTest, TheMenuAndTheNoticesSpeakTheUsersLanguage) {
  struct Case {
    const char* locale;
    const char* tooltip;
    const char* showThree;
    const char* copied;
  } cases[] = {
      {"en_US", "Choose the number of calculators", "Show 3", "Number copied to the clipboard"},
      {"de_DE", "Anzahl der Rechner wählen", "3 anzeigen", "Zahl in die Zwischenablage kopiert"},
      {"zh_CN", "选择计算器数量", "显示3个", "数字已复制到剪贴板"},
      {"zh_TW", "選擇計算器數量", "顯示3個", "數字已複製到剪貼板"},
  };
  SettingsStore::useFileForTesting(dir / "settings.json");
  for (const Case& c : cases) {
    testing::AppTexts texts(c.locale);
    runUntilDone(texts.controller->changeLocale(c.locale));  // over the choice stored before
    // A new page is built after each locale change, so its menu and notices take the case's
    // language.
    auto window = showPage();
    ui::SnackbarHost& host = window->host;
    auto* button = ui::findControl<Gtk::MenuButton>(*page, "calculator.count_menu");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->get_tooltip_text(), c.tooltip) << c.locale;
    // The menu button's accessible name is its tooltip text.
    EXPECT_EQ(ui::accessibleNameOf(*button), c.tooltip) << c.locale;
    ASSERT_NE(countItem(3), nullptr);
    EXPECT_EQ(countItem(3)->get_label(), c.showThree) << c.locale;
    click("calculator.card0.key.Copy");
    runLoopUntil([&] { return host.showing(); });
    EXPECT_EQ(host.shownTitle(), c.copied) << c.locale;
  }
  runUntilDone(runUntilDone(SettingsStore::shared())->flush());
  SettingsStore::useFileForTesting({});
}

}  // namespace
}  // namespace corvelo
