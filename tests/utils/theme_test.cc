/*
 * Checks the named colour scheme table and the theme controller. The scheme tests cover the
 * table's fixed order and exact-case lookup, contrast and luminance bounds for every light and
 * dark palette, and the CSS a theme emits. The controller tests replace the UI layer with a
 * recording applier. Each test then compares the ordered mode and theme calls the controller made,
 * and what it wrote to the dark_mode and theme_scheme settings, against expected values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>

#include "lib/controllers/theme_controller.h"
#include "lib/core/async/run_until_done.h"
#include "lib/utils/app_setting.h"
#include "settings_test_base.h"

namespace corvelo {
namespace {

// Relative luminance from 0 to 1 of a 0xRRGGBB colour, as in the sRGB contrast formula. Each
// channel byte is scaled to 0..1 and linearised: small values are divided by 12.92, the rest go
// through the 2.4 power curve. The channels are then weighted 0.2126/0.7152/0.0722. For example,
// 0xFFFFFF gives 1.0 and 0x000000 gives 0; any bits above the low 24 are masked off.
double luminance(uint32_t rgb) {
  auto linear = [](double c) {
    c /= 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear((rgb >> 16) & 0xFF) + 0.7152 * linear((rgb >> 8) & 0xFF) +
         0.0722 * linear(rgb & 0xFF);
}

// The lighter colour always goes on top, so argument order does not matter. The ratio runs from 1
// for equal colours to 21 for white on black (1.05 / 0.05).
double contrast(uint32_t a, uint32_t b) {
  double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(ThemeSchemes, SixtyEightNamesInTheirOrder) {
  const std::string expected =
      "material materialHc blue indigo hippieBlue aquaBlue brandBlue deepBlue sakura mandyRed red "
      "redWine purpleBrown green money jungle greyLaw wasabi gold mango amber vesuviusBurn "
      "deepPurple ebonyClay barossa shark bigStone damask bahamaBlue mallardGreen espresso "
      "outerSpace blueWhale sanJuanBlue rosewood blumineBlue tidalDash materialBaseline "
      "verdunHemlock dellGenoa redM3 pinkM3 purpleM3 indigoM3 blueM3 cyanM3 tealM3 greenM3 limeM3 "
      "yellowM3 orangeM3 deepOrangeM3 blackWhite greys sepia shadBlue shadGray shadGreen "
      "shadNeutral shadOrange shadRed shadRose shadSlate shadStone shadViolet shadYellow shadZinc "
      "custom";
  std::istringstream words(expected);
  // Splits the list on whitespace; the braced argument is the default end iterator.
  std::vector<std::string> names(std::istream_iterator<std::string>(words), {});
  ASSERT_EQ(names.size(), 68u);
  ASSERT_EQ(namedColorSchemes().size(), 68u);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(namedColorSchemes()[i].name, names[i]);
  // Counting from material at 0, blueM3 is element 44. Lookup returns the table's own element, not
  // a copy, and matches case exactly.
  EXPECT_EQ(findColorScheme("blueM3"), &namedColorSchemes()[44]);
  EXPECT_EQ(findColorScheme("BlueM3"), nullptr);
}

TEST(ThemeSchemes, EveryPaletteReads) {
  std::set<std::string> distinct;
  for (const auto& scheme : namedColorSchemes()) {
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
      SCOPED_TRACE(std::string(scheme.name) + (mode == ThemeMode::dark ? " dark" : " light"));
      const ThemePalette p = ThemeData::of(scheme, mode).palette;
      // Thresholds: at least 7 for text on surface, 3 for the on-colours of primary and secondary,
      // 4.5 for error, and 2.5 for primary against surface.
      EXPECT_GE(contrast(p.onSurface, p.surface), 7.0);
      EXPECT_GE(contrast(p.onPrimary, p.primary), 3.0);
      EXPECT_GE(contrast(p.onSecondary, p.secondary), 3.0);
      EXPECT_GE(contrast(p.onError, p.error), 4.5);
      EXPECT_GE(contrast(p.primary, p.surface), 2.5);
      if (mode == ThemeMode::dark)
        EXPECT_LT(luminance(p.surface), 0.05);
      else
        EXPECT_GT(luminance(p.surface), 0.8);
    }
    // Joins both modes' primaries into one key, so two schemes count as the same only when their
    // light and dark primaries both match.
    distinct.insert(cssColor(scheme.light.primary) + cssColor(scheme.dark.primary));
  }
  // blackWhite and shadNeutral share their greys; every other scheme has colours of its own.
  EXPECT_GE(distinct.size(), 67u);
}

TEST(ThemeSchemes, CssNamesThePaletteColours) {
  ThemeData theme = ThemeData::of(*findColorScheme("sakura"), ThemeMode::dark);
  std::string css = theme.css();
  EXPECT_NE(css.find("@define-color corvelo_primary " + cssColor(theme.palette.primary) + ";"),
            std::string::npos);
  EXPECT_NE(css.find("@define-color corvelo_error " + cssColor(theme.palette.error) + ";"),
            std::string::npos);
  EXPECT_NE(css.find(".error-text"), std::string::npos);
}

// Records what the controller tells the UI layer.
class RecordingApplier : public ThemeApplier {
 public:
  void changeThemeMode(ThemeMode mode) override {
    calls.push_back(mode == ThemeMode::dark ? "mode dark" : "mode light");
  }
  void changeTheme(const ThemeData& theme) override {
    // Records entries such as "sakura dark", the format the expected call lists use.
    calls.push_back(theme.schemeName + (theme.mode == ThemeMode::dark ? " dark" : " light"));
  }
  std::vector<std::string> calls;
};

// Each test gets a fresh applier and a controller built on it. store() and dir come from
// SettingsTestBase.
class ThemeControllerTest : public testing::SettingsTestBase {
 protected:
  std::shared_ptr<RecordingApplier> ui = std::make_shared<RecordingApplier>();
  ThemeController controller{ui};
  using Calls = std::vector<std::string>;
};

// Construction alone selects material, the table's first entry, and makes no UI call.
TEST_F(ThemeControllerTest, StartsWithTheFirstSchemeInLightMode) {
  EXPECT_EQ(std::string(controller.currentScheme().name), "material");
  EXPECT_FALSE(controller.isDarkMode());
  EXPECT_EQ(controller.themeMode(), ThemeMode::light);
  EXPECT_TRUE(ui->calls.empty());
}

// Nothing stored loads blueM3 in light mode. A bool true or the string "TRUE" both mean dark,
// while an integer 0 means light. An unknown scheme name falls back to blueM3. Every load applies
// the mode first, then the theme.
TEST_F(ThemeControllerTest, LoadsTheStoredAppearance) {
  struct Case {
    std::optional<SettingValue> darkMode;
    std::optional<std::string> scheme;
    Calls applied;
  } cases[] = {
      {std::nullopt, std::nullopt, {"mode light", "blueM3 light"}},
      {true, std::string("custom"), {"mode dark", "custom dark"}},
      {std::string("TRUE"), std::string("sakura"), {"mode dark", "sakura dark"}},
      {int64_t{0}, std::string("noSuchScheme"), {"mode light", "blueM3 light"}},
  };
  for (const auto& c : cases) {
    SettingsStore::useFileForTesting(dir / ("s" + std::to_string(ui->calls.size()) + ".json"));
    if (c.darkMode) runUntilDone(store()->set("dark_mode", *c.darkMode));
    if (c.scheme) runUntilDone(AppSetting::setUserStringConfig("theme_scheme", *c.scheme));
    // Clears the calls so that only those made by the load are compared.
    ui->calls.clear();
    runUntilDone(controller.loadThemeSettings());
    EXPECT_EQ(ui->calls, c.applied);
    // An unknown stored name is not rewritten.
    if (c.scheme) {
      EXPECT_EQ(runUntilDone(AppSetting::getUserStringConfig("theme_scheme", "")), *c.scheme);
    }
  }
}

TEST_F(ThemeControllerTest, OnInitLoadsWithoutWaiting) {
  runUntilDone(AppSetting::setUserStringConfig("theme_scheme", "gold"));
  int changes = 0;
  // Connected before onInit, so the change from the background load cannot be missed.
  controller.signalChanged().connect([&] { ++changes; });
  controller.onInit();
  runLoopUntil([&] { return changes > 0; });
  EXPECT_EQ(std::string(controller.currentScheme().name), "gold");
  EXPECT_EQ(ui->calls, (Calls{"mode light", "gold light"}));
}

TEST_F(ThemeControllerTest, ToggleTwiceReturnsAndStoresEachTime) {
  runUntilDone(controller.loadThemeSettings());
  ui->calls.clear();
  // Each toggle stores dark_mode as a bool and reapplies mode then theme. The scheme stays blueM3
  // from the load.
  runUntilDone(controller.toggleTheme());
  EXPECT_TRUE(controller.isDarkMode());
  EXPECT_EQ(*store()->find("dark_mode"), SettingValue(true));
  runUntilDone(controller.toggleTheme());
  EXPECT_FALSE(controller.isDarkMode());
  EXPECT_EQ(*store()->find("dark_mode"), SettingValue(false));
  EXPECT_EQ(ui->calls, (Calls{"mode dark", "blueM3 dark", "mode light", "blueM3 light"}));
}

TEST_F(ThemeControllerTest, SetSchemeStoresItsNameAndApplies) {
  // No load happens first, so the scheme is applied in the starting light mode. Both the light and
  // dark themes are rebuilt from the new scheme.
  runUntilDone(controller.setScheme(*findColorScheme("shadZinc")));
  EXPECT_EQ(runUntilDone(AppSetting::getUserStringConfig("theme_scheme", "")), "shadZinc");
  EXPECT_EQ(ui->calls, (Calls{"mode light", "shadZinc light"}));
  EXPECT_EQ(controller.lightTheme().schemeName, "shadZinc");
  EXPECT_EQ(controller.darkTheme().mode, ThemeMode::dark);
}

}  // namespace
}  // namespace corvelo
