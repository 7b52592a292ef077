#include <gtest/gtest.h>

#include "gtk_test_base.h"
#include "lib/controllers/gtk_theme_applier.h"
#include "lib/controllers/theme_data.h"
#include "lib/ui/style_sheet.h"

namespace corvelo::ui {
namespace {

using StyleSheetTest = testing::GtkTest;

// Every page adds its section to the one sheet: a rule that does not parse, or a colour name
// the theme does not define, would drop the whole provider at start-up.
TEST_F(StyleSheetTest, ParsesAfterEverySchemesColours) {
  const std::string sheet = styleSheet();
  ASSERT_NE(sheet.find(".snackbar-error"), std::string::npos);
  for (const auto& scheme : namedColorSchemes()) {
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
      auto provider = Gtk::CssProvider::create();
      std::string problems;
      provider->signal_parsing_error().connect(
          [&](const Glib::RefPtr<const Gtk::CssSection>& section, const Glib::Error& error) {
            problems += "line " + std::to_string(section->get_start_line() + 1) + ": " + error.what() + "\n";
          });
      try {
        provider->load_from_data(ThemeData::of(scheme, mode).css() + "\n" + sheet);
      } catch (const Glib::Error& e) {
        problems += e.what();
      }
      EXPECT_EQ(problems, "") << scheme.name;
    }
  }
}

TEST_F(StyleSheetTest, TheThemesProviderCarriesTheViewsRules) {
  GtkThemeApplier applier(styleSheet());
  Gtk::Window window;
  Gtk::Box bar;
  bar.get_style_context()->add_class("snackbar");
  bar.get_style_context()->add_class("snackbar-success");
  window.add(bar);
  applier.changeTheme(ThemeData::of(namedColorSchemes().front(), ThemeMode::light));
  auto colour = bar.get_style_context()->get_background_color();
  EXPECT_NEAR(colour.get_green(), 0x7d / 255.0, 0.01);
}

// The chat's page, its list and its messages take the scheme's surface and its text colour,
// so a dark scheme shows the answers' light text on a dark page, not on white.
TEST_F(StyleSheetTest, TheChatFollowsTheSchemesSurfaceInBothModes) {
  GtkThemeApplier applier(styleSheet());
  Gtk::Window window;
  Gtk::Box page(Gtk::ORIENTATION_VERTICAL);
  page.get_style_context()->add_class("aichat-page");
  window.add(page);
  std::vector<std::unique_ptr<Gtk::Box>> surfaces;
  for (const char* kind : {"aichat-chat", "aichat-messages", "aichat-message"}) {
    surfaces.push_back(std::make_unique<Gtk::Box>());
    surfaces.back()->get_style_context()->add_class(kind);
    page.pack_start(*surfaces.back());
  }
  Gtk::Label author("Assistant");
  author.get_style_context()->add_class("aichat-author");
  page.pack_start(author);
  auto lightness = [](const Gdk::RGBA& c) {
    return 0.2126 * c.get_red() + 0.7152 * c.get_green() + 0.0722 * c.get_blue();
  };
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    const bool dark = mode == ThemeMode::dark;
    SCOPED_TRACE(dark ? "dark" : "light");
    applier.changeTheme(ThemeData::of(namedColorSchemes().front(), mode));
    for (const auto& surface : surfaces) {
      const double shade = lightness(surface->get_style_context()->get_background_color());
      if (dark) EXPECT_LT(shade, 0.3) << surface->get_style_context()->list_classes().back();
      else EXPECT_GT(shade, 0.8) << surface->get_style_context()->list_classes().back();
    }
    const double ink = lightness(author.get_style_context()->get_color());
    if (dark) EXPECT_GT(ink, 0.7);
    else EXPECT_LT(ink, 0.3);
  }
}

// A disabled button of any kind, the coloured ones included, is drawn faded; an enabled one is not.
TEST_F(StyleSheetTest, DisabledControlsLookDisabled) {
  GtkThemeApplier applier(styleSheet());
  applier.changeTheme(ThemeData::of(namedColorSchemes().front(), ThemeMode::light));
  Gtk::Window window;
  Gtk::Box box;
  window.add(box);
  auto opacityOf = [](Gtk::Widget& widget) {
    double opacity = -1;
    gtk_style_context_get(widget.get_style_context()->gobj(), gtk_widget_get_state_flags(widget.gobj()), "opacity",
                          &opacity, nullptr);
    return opacity;
  };
  for (const char* kind : {"", "suggested-action", "destructive-action"}) {
    auto* button = Gtk::make_managed<Gtk::Button>("Start");
    if (*kind) button->get_style_context()->add_class(kind);
    box.pack_start(*button);
    EXPECT_DOUBLE_EQ(opacityOf(*button), 1.0) << kind;
    button->set_sensitive(false);
    EXPECT_LT(opacityOf(*button), 0.6) << kind;
  }
}

}  // namespace
}  // namespace corvelo::ui
