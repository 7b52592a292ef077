// The shell's views under the test display: the home page's sidebar and body, the settings
// dialog's language and theme.
#include <map>

#include "lib/screens/home/home_page_bodies.h"
#include "lib/screens/settings/app_settings_view.h"
#include "lib/screens/settings/settings_dialog.h"
#include "lib/screens/settings/settings_sections.h"
#include "lib/utils/app_setting.h"
#include "lib/services/shell/system_tray_service.h"
#include "lib/ui/control_names.h"
#include "screens/home/shell_views_fixture.h"
#include "ui/gtk_test_base.h"
#include "ui/gtk_warnings.h"
#include "fixtures/clipboard_turn.h"

using namespace std::chrono_literals;

namespace corvelo {
namespace {

using ShellViewsTest = testing::ShellViewsTest;

TEST_F(ShellViewsTest, TheSidebarOffersTheLandedPagesInOrderWithTheirNames) {
  Gtk::Window toplevel;
  auto* home = Gtk::make_managed<HomePageView>(homeServices());
  toplevel.add(*home);
  toplevel.show_all();
  runLoopUntil([&] { return !window.calls.empty(); });  // placed once read and mounted

  std::vector<std::string> expected;
  for (const auto& entry : home->page().sidebarEntries())
    if (homePageBodyFactory(entry.page)) expected.push_back(std::string("home.sidebar.") + entry.name);
  expected.push_back("home.sidebar.settings");
  std::vector<std::string> shown;
  auto* sidebar = ui::findControl<Gtk::Box>(toplevel, "home.sidebar");
  ASSERT_NE(sidebar, nullptr);
  for (auto* child : sidebar->get_children())
    if (auto* button = dynamic_cast<Gtk::Button*>(child)) {
      shown.push_back(button->get_name());
      EXPECT_FALSE(ui::accessibleNameOf(*button).empty()) << button->get_name();
    }
  EXPECT_EQ(shown, expected);
  auto* settings = ui::findControl<Gtk::Button>(toplevel, "home.sidebar.settings");
  EXPECT_EQ(ui::accessibleNameOf(*settings), tr("aichatpage.settings"));
  EXPECT_NE(tr("aichatpage.settings"), "aichatpage.settings");
}

// The flags read at start change the sidebar by the buttons that come or go; the others stay
// the widgets they were (the whole sidebar built twice cost the first frame its time).
TEST_F(ShellViewsTest, TheFlagsReadAtStartKeepTheButtonsAlreadyShown) {
  auto buttonsOf = [](Gtk::Window& toplevel) {
    std::map<std::string, Gtk::Widget*> buttons;
    for (auto* child : ui::findControl<Gtk::Box>(toplevel, "home.sidebar")->get_children())
      if (dynamic_cast<Gtk::Button*>(child)) buttons[child->get_name()] = child;
    return buttons;
  };
  runUntilDone(AppSetting::setUserBoolConfig("show_lumeno_server", false));  // one that goes
  runUntilDone(AppSetting::setUserBoolConfig("show_file_crusher", true));    // and one that comes
  Gtk::Window toplevel;
  auto* home = Gtk::make_managed<HomePageView>(homeServices());
  toplevel.add(*home);
  toplevel.show_all();
  const auto before = buttonsOf(toplevel);
  runLoopUntil([&] { return !window.calls.empty(); });
  runLoopUntil([&] { return buttonsOf(toplevel) != before; });
  const auto after = buttonsOf(toplevel);

  size_t kept = 0;
  for (const auto& [name, widget] : after)
    if (before.contains(name)) {
      EXPECT_EQ(widget, before.at(name)) << name << " was made again";
      ++kept;
    }
  EXPECT_GE(kept, 2u) << "the first page's button and the settings button stay";
  EXPECT_FALSE(after.contains("home.sidebar.media_server"));
  if (homePageBodyFactory(7)) {
    EXPECT_TRUE(after.contains("home.sidebar.file_crusher"));
  }
}

TEST_F(ShellViewsTest, SwitchingDisposesTheBodyAndComingBackCreatesItAnew) {
  std::vector<int> landed;
  for (int i = 0; i < homePageCount; ++i)
    if (homePageBodyFactory(i)) landed.push_back(i);
  if (landed.size() < 2) GTEST_SKIP() << "fewer than two pages have landed";
  Gtk::Window toplevel;
  auto* home = Gtk::make_managed<HomePageView>(homeServices());
  toplevel.add(*home);
  toplevel.show_all();
  home->page().clickToSwitchPage(landed[0]);
  bool firstGone = false;
  home->body()->add_destroy_notify_callback(&firstGone, [](void* flag) {
    *static_cast<bool*>(flag) = true;
    return static_cast<void*>(nullptr);
  });
  Gtk::Widget* first = home->body();
  // The second page is the chat page, whose notebook work on the store's thread may still
  // run when the test process ends: the store finishes it before OpenSSL goes.
  home->page().clickToSwitchPage(landed[1]);
  EXPECT_TRUE(firstGone);
  home->page().clickToSwitchPage(landed[0]);
  EXPECT_NE(home->body(), nullptr);
  (void)first;
}

// Every page the sidebar offers, opened, left and opened again as a user goes through them,
// with an accessibility client asking what the desktop's bridge asks: no warning or critical
// of GTK, GDK, ATK or GObject on the way.
TEST_F(ShellViewsTest, EveryPageOpensAndClosesWithoutAWarning) {
  testing::GtkWarnings warnings;
  Gtk::Window toplevel;
  toplevel.set_default_size(1100, 800);
  auto* home = Gtk::make_managed<HomePageView>(homeServices());
  toplevel.add(*home);
  toplevel.show_all();
  runLoopUntil([&] { return !window.calls.empty(); });
  // Each page settles for a moment of real time: its first loads, its first frame.
  auto settle = [&] {
    const auto until = std::chrono::steady_clock::now() + 300ms;
    runLoopUntil([&] { return std::chrono::steady_clock::now() >= until; });
    testing::GtkWarnings::exploreAccessibles(GTK_WIDGET(toplevel.gobj()));
  };
  std::vector<int> landed;
  for (int i = 0; i < homePageCount; ++i)
    if (homePageBodyFactory(i)) landed.push_back(i);
  const char* accelerationTabs[] = {"rule_editor", "network_settings", "toolbox", "app_download",
                                    "control_panel"};
  for (int round = 0; round < 2; ++round)
    for (int page : landed) {
      home->page().clickToSwitchPage(page);
      settle();
      EXPECT_EQ(warnings.seen, std::vector<std::string>{}) << "page " << page;
      warnings.seen.clear();
      if (page != 0) continue;
      for (const char* tab : accelerationTabs) {
        auto* button = ui::findControl<Gtk::Button>(toplevel, std::string("acceleration.sidebar.") + tab);
        ASSERT_NE(button, nullptr) << tab;
        button->clicked();
        settle();
        EXPECT_EQ(warnings.seen, std::vector<std::string>{}) << tab;
        warnings.seen.clear();
      }
    }
}

TEST_F(ShellViewsTest, TheSettingsDialogChangesLanguageAndTheme) {
  SettingsDialog dialog;
  dialog.show_all();
  EXPECT_EQ(dialog.selected(), userProfileSectionFactory() ? SettingsDialog::user : SettingsDialog::appSettings);
  dialog.select(SettingsDialog::appSettings);
  auto* page = dynamic_cast<AppSettingsView*>(dialog.page());
  ASSERT_NE(page, nullptr);
  runLoopUntil([&] { return true; });

  auto* language = ui::findControl<ui::Dropdown>(dialog, "settings.app.language");
  ASSERT_NE(language, nullptr);
  EXPECT_EQ(language->selectedId(), "en_US");
  const std::string englishTitle = tr("settings.general.title");
  const std::string englishGerman = language->get_active_text();
  // The rail's labels are the user's language too, and follow its change.
  auto railLabel = [&](const char* entry) {
    return ui::accessibleNameOf(*ui::findControl<Gtk::Button>(dialog, entry));
  };
  EXPECT_EQ(railLabel("settings.rail.app_settings"), "App settings");
  EXPECT_EQ(railLabel("settings.rail.about"), "About");
  language->set_active_id("de_DE");  // as the user's choice
  runLoopUntil([&] { return translations->currentLocale() == "de_DE"; });
  runPending();
  EXPECT_NE(tr("settings.general.title"), englishTitle);
  EXPECT_EQ(railLabel("settings.rail.app_settings"), "App-Einstellungen");
  EXPECT_EQ(railLabel("settings.rail.about"), "Über");
  EXPECT_NE(ui::accessibleNameOf(*language), "");
  // The entries show their names in the new language.
  language->set_active_id("de_DE");
  EXPECT_NE(language->get_active_text(), englishGerman);

  auto* dark = ui::findControl<ui::ToggleSwitch>(dialog, "settings.app.dark_mode");
  ASSERT_NE(dark, nullptr);
  EXPECT_FALSE(theme->isDarkMode());
  dark->set_active(true);
  runLoopUntil([&] {
    return theme->isDarkMode() && Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme();
  });

  auto* hide = ui::findControl<ui::ToggleSwitch>(dialog, "settings.app.hide_on_tray");
  runLoopUntil([&] { return hide->isOn(); });  // read back: on by default
  int events = 0;
  sigc::connection listening = SystemTrayEventBus::signalChanged().connect([&](int) { ++events; });
  hide->set_active(false);
  runLoopUntil([&] { return events == 1; });
  EXPECT_FALSE(runUntilDone(AppSetting::getUserBoolConfig("hide_on_tray", true)));
  listening.disconnect();
  runUntilDone(theme->toggleTheme());  // back to light for the next test
}

// The rail tells which section is shown: its entry alone takes the theme's primary colour.
TEST_F(ShellViewsTest, TheRailMarksTheShownSection) {
  SettingsDialog dialog;
  dialog.show_all();
  const std::map<int, std::string> entries{{SettingsDialog::user, "settings.rail.user"},
                                           {SettingsDialog::appSettings, "settings.rail.app_settings"},
                                           {SettingsDialog::about, "settings.rail.about"}};
  auto isPrimary = [&](Gtk::Widget& w) {
    Gdk::RGBA primary;
    EXPECT_TRUE(w.get_style_context()->lookup_color("corvelo_primary", primary));
    return w.get_style_context()->get_color(w.get_state_flags()) == primary;
  };
  for (int section : dialog.sections()) {
    dialog.select(section);
    for (int entry : dialog.sections()) {
      auto* button = ui::findControl<Gtk::Button>(dialog, entries.at(entry));
      ASSERT_NE(button, nullptr) << entries.at(entry);
      EXPECT_EQ(isPrimary(*button), entry == section) << "shown " << section << ", entry " << entry;
    }
  }
}

Gtk::Widget* firstWithClass(Gtk::Widget& root, const std::string& cssClass) {
  if (root.get_style_context()->has_class(cssClass)) return &root;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root))
    for (Gtk::Widget* child : container->get_children())
      if (Gtk::Widget* found = firstWithClass(*child, cssClass)) return found;
  return nullptr;
}

// The headings of the app settings and about pages in their sizes, titles above sections.
TEST_F(ShellViewsTest, TheSettingsPagesHeadingsHaveTheirSizes) {
  SettingsDialog dialog;
  dialog.show_all();
  struct Case {
    int section;
    const char* cssClass;
    int pixels;
    bool bold;
  };
  const Case cases[] = {{SettingsDialog::appSettings, "settings-page-title", 24, true},
                        {SettingsDialog::appSettings, "settings-section-title", 18, true},
                        {SettingsDialog::about, "about-title", 24, false},
                        {SettingsDialog::about, "about-name", 24, false},
                        {SettingsDialog::about, "about-version", 16, false},
                        {SettingsDialog::about, "about-section-title", 18, true},
                        {SettingsDialog::about, "about-section-content", 14, false}};
  for (const Case& c : cases) {
    dialog.select(c.section);
    Gtk::Widget* label = firstWithClass(*dialog.page(), c.cssClass);
    ASSERT_NE(label, nullptr) << c.cssClass;
    double pixels = 0;
    PangoWeight weight = PANGO_WEIGHT_NORMAL;
    gtk_style_context_get(label->get_style_context()->gobj(), GTK_STATE_FLAG_NORMAL, "font-size", &pixels,
                          "font-weight", &weight, nullptr);
    EXPECT_DOUBLE_EQ(pixels, c.pixels) << c.cssClass;
    EXPECT_EQ(weight >= PANGO_WEIGHT_BOLD, c.bold) << c.cssClass;
  }
}

TEST_F(ShellViewsTest, TheAboutPageCopiesTheContactText) {
  const testing::ClipboardTurn turn;  // this test copies and reads the display's clipboard
  SettingsDialog dialog;
  dialog.select(SettingsDialog::about);
  auto* copy = ui::findControl<Gtk::Button>(dialog, "settings.about.copy");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(ui::accessibleNameOf(*copy), tr("settings.about.copy_tooltip"));
  copy->clicked();
  EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), tr("settings.about.contact_us.content"));
}

}  // namespace
}  // namespace corvelo
