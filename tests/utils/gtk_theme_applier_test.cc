/*
 * Tests GtkThemeApplier against a real GTK screen. A label with the "primary-text" class sits in a
 * window, and its resolved colour shows which CSS provider is in effect. changeThemeMode drives
 * the process-wide dark-theme preference, while changeTheme installs a provider built from
 * ThemeData's CSS. The tests check that each change replaces the single provider, that the dark
 * preference is written only on a real change, and that every named scheme's stylesheet parses in
 * both modes.
 */
#include "lib/controllers/gtk_theme_applier.h"

#include <gtest/gtest.h>

namespace corvelo {
namespace {

uint32_t rgbOf(const Gdk::RGBA& c) {
  // Each channel in 0..1 is scaled to 0..255 and rounded, then packed as 0xRRGGBB to compare with
  // palette values.
  auto byte = [](double v) { return static_cast<uint32_t>(std::lround(v * 255)); };
  return byte(c.get_red()) << 16 | byte(c.get_green()) << 8 | byte(c.get_blue());
}

class GtkThemeApplierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a display GTK cannot start, so the test is skipped rather than failed.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    Gtk::Main::init_gtkmm_internals();
    label = std::make_unique<Gtk::Label>("text");
    label->get_style_context()->add_class("primary-text");
    window = std::make_unique<Gtk::Window>();
    // The label is placed in a window so its style context resolves against the screen providers.
    window->add(*label);
  }
  uint32_t labelColour() { return rgbOf(label->get_style_context()->get_color()); }

  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<Gtk::Label> label;
};

TEST_F(GtkThemeApplierTest, OneProviderReplacedOnEveryChange) {
  GtkThemeApplier applier;
  auto sakura = ThemeData::of(*findColorScheme("sakura"), ThemeMode::light);
  auto green = ThemeData::of(*findColorScheme("greenM3"), ThemeMode::dark);

  applier.changeThemeMode(ThemeMode::light);
  applier.changeTheme(sakura);
  auto first = applier.provider();
  ASSERT_TRUE(first);
  EXPECT_EQ(labelColour(), sakura.palette.primary);
  // The prefer-dark setting belongs to the default Gtk::Settings, shared by the whole process.
  EXPECT_FALSE(Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme());

  applier.changeThemeMode(ThemeMode::dark);
  applier.changeTheme(green);
  // A new provider object replaces the old one rather than reloading it in place.
  EXPECT_NE(applier.provider(), first);
  EXPECT_EQ(labelColour(), green.palette.primary);
  EXPECT_TRUE(Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme());

  // With the current provider taken off, no earlier one is left behind on the screen.
  Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), applier.provider());
  // If the sakura provider were still installed, the label would fall back to its colour here.
  EXPECT_NE(labelColour(), sakura.palette.primary);
  EXPECT_NE(labelColour(), green.palette.primary);
  // The current provider is put back, and the mode returned to light, so the shared screen and
  // settings stay as other tests expect.
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), applier.provider(),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  applier.changeThemeMode(ThemeMode::light);
}

// Every set of the dark preference has GTK load its whole theme again, also a set to the value
// it already holds: only a change may reach the setting.
TEST_F(GtkThemeApplierTest, TheDarkPreferenceIsSetOnlyWhenItChanges) {
  GtkThemeApplier applier;
  auto settings = Gtk::Settings::get_default();
  // Setting light before connecting the counter fixes a known starting value that is not counted.
  applier.changeThemeMode(ThemeMode::light);
  int notified = 0;
  auto counting = settings->property_gtk_application_prefer_dark_theme().signal_changed().connect(
      [&] { ++notified; });
  const struct {
    ThemeMode mode;
    int notifiedAfter;
  } steps[] = {{ThemeMode::light, 0}, {ThemeMode::dark, 1}, {ThemeMode::dark, 1}, {ThemeMode::light, 2},
               {ThemeMode::light, 2}};
  for (const auto& step : steps) {
    applier.changeThemeMode(step.mode);
    EXPECT_EQ(notified, step.notifiedAfter);
    EXPECT_EQ(settings->property_gtk_application_prefer_dark_theme().get_value(), step.mode == ThemeMode::dark);
  }
  counting.disconnect();
}

TEST_F(GtkThemeApplierTest, EveryGeneratedStyleSheetParses) {
  GtkThemeApplier applier;
  for (const auto& scheme : namedColorSchemes()) {
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
      auto theme = ThemeData::of(scheme, mode);
      auto provider = Gtk::CssProvider::create();
      // load_from_data throws on a CSS parse error, so every scheme in both modes is checked on a
      // fresh provider.
      EXPECT_NO_THROW(provider->load_from_data(theme.css())) << scheme.name;
    }
  }
  // One generated sheet is also installed through the applier, to show it colours the label and
  // does not merely parse.
  auto theme = ThemeData::of(namedColorSchemes().back(), ThemeMode::light);
  applier.changeTheme(theme);
  EXPECT_EQ(labelColour(), theme.palette.primary);
}

}  // namespace
}  // namespace corvelo
