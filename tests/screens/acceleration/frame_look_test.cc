// How the acceleration frame and its server picker look with the app's own style sheet and
// real texts: every tab fits the body that the smallest window leaves, the selected tab and
// the latency tones are told apart by colour. Skipped without a display.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "acceleration_test_base.h"
#include "fake_proxy_control.h"
#include "lib/controllers/gtk_theme_applier.h"
#include "lib/controllers/theme_data.h"
#include "lib/screens/acceleration/network_acceleration_page.h"
#include "lib/screens/control_panel/control_panel_view.h"
#include "lib/screens/rule_editor/rule_editor_view.h"
#include "lib/screens/server_selection/server_selection_view.h"
#include "lib/ui/control_names.h"
#include "lib/ui/style_sheet.h"
#include "ui/app_texts.h"

using namespace std::chrono_literals;
using embedding::EncodableMap;

namespace corvelo {
namespace {

// The window's smallest width less the home page's sidebar.
constexpr int kBodyWidth = 988 - 54;

struct Rgb {
  double r, g, b;
};
Rgb colourOf(Gtk::Widget& widget) {
  auto c = widget.get_style_context()->get_color(widget.get_state_flags());
  return {c.get_red(), c.get_green(), c.get_blue()};
}
bool same(Rgb a, Rgb b) {
  return std::abs(a.r - b.r) < 0.02 && std::abs(a.g - b.g) < 0.02 && std::abs(a.b - b.b) < 0.02;
}

class FrameLookTest : public testing::AccelerationTestBase {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    Gtk::Main::init_gtkmm_internals();
    texts = std::make_unique<testing::AppTexts>();
    scheme = namedColorSchemes().front();
    applier = std::make_unique<GtkThemeApplier>(ui::styleSheet());
    applier->changeTheme(ThemeData::of(scheme, ThemeMode::light));
    proxy = std::make_shared<testing::FakeProxyControl>([this] { return time.elapsed(); });
    proxy->networkAnswer = EncodableMap{{"isProxyRunning", false}};
  }
  void TearDown() override {
    applier.reset();
    texts.reset();
  }
  Rgb primary() {
    Gtk::Window probe;
    Gtk::Label label;
    probe.add(label);
    Gdk::RGBA rgba;
    EXPECT_TRUE(label.get_style_context()->lookup_color("corvelo_primary", rgba));
    return {rgba.get_red(), rgba.get_green(), rgba.get_blue()};
  }
  template <typename W>
  W& control(Gtk::Widget& root, const std::string& name) {
    W* widget = ui::findControl<W>(root, name);
    if (!widget) throw std::runtime_error("no control " + name);
    return *widget;
  }

  std::unique_ptr<testing::AppTexts> texts;
  NamedColorScheme scheme;
  std::unique_ptr<GtkThemeApplier> applier;
  std::shared_ptr<testing::FakeProxyControl> proxy;
  TabSelection tabs;
};

// A page wider than the body would widen the window each time its tab is chosen.
TEST_F(FrameLookTest, EveryTabFitsTheBodyOfTheSmallestWindowInEveryLanguage) {
  for (const char* locale : {"en_US", "de_DE", "fr_FR", "es_ES", "it_IT", "pt_BR", "ja_JP", "ko_KR", "zh_CN", "zh_TW"}) {
    runUntilDone(texts->controller->changeLocale(locale));
    Gtk::Window window;
    auto* frame = Gtk::make_managed<NetworkAccelerationPage>();
    window.add(*frame);
    window.show_all();
    for (const char* tab : {"control_panel", "rule_editor", "network_settings", "toolbox", "app_download"}) {
      control<Gtk::Button>(*frame, std::string("acceleration.sidebar.") + tab).clicked();
      runFor(100ms);
      int minimum = 0, natural = 0;
      frame->get_preferred_width(minimum, natural);
      EXPECT_LE(minimum, kBodyWidth) << locale << " " << tab;
    }
  }
}

TEST_F(FrameLookTest, TheSelectedTabStandsOutInThePrimaryColour) {
  Gtk::Window window;
  auto* frame = Gtk::make_managed<NetworkAccelerationPage>();
  window.add(*frame);
  window.show_all();
  runFor(100ms);
  auto& selected = control<Gtk::Button>(*frame, "acceleration.sidebar.control_panel");
  auto& other = control<Gtk::Button>(*frame, "acceleration.sidebar.toolbox");
  EXPECT_TRUE(same(colourOf(selected), primary()));
  EXPECT_FALSE(same(colourOf(other), primary()));
  other.clicked();
  runFor(100ms);
  EXPECT_TRUE(same(colourOf(other), primary()));
  EXPECT_FALSE(same(colourOf(selected), primary()));
}

// Switching the mode changes the tiles' texts, not the width of the cards that hold them.
TEST_F(FrameLookTest, TheControlPanelsCardsKeepTheirWidthAcrossAModeSwitch) {
  Gtk::Window window;
  window.set_default_size(kBodyWidth - 250, 788);
  auto* panel = Gtk::make_managed<ControlPanelView>(tabs, PageServices{proxy, {}});
  window.add(*panel);
  window.show_all();
  runFor(100ms);
  auto& tiles = control<Gtk::Box>(*panel, "control_panel.tiles");
  auto widthNow = [&] {
    runFor(50ms);
    while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
    return tiles.get_allocated_width();
  };
  const int first = widthNow();
  EXPECT_GT(first, 0);
  for (int i = 0; i < 2; ++i) {
    control<Gtk::Button>(*panel, "control_panel.mode_tile").clicked();
    EXPECT_EQ(widthNow(), first) << "after switch " << i + 1;
  }
}

// The chosen rule set stands out in the list, and its name reads as a heading, not a field.
TEST_F(FrameLookTest, TheRuleEditorMarksTheChosenSetAndShowsItsNameAsAHeading) {
  Gtk::Window window;
  auto* view = Gtk::make_managed<RuleEditorView>();
  window.add(*view);
  window.show_all();
  runFor(100ms);
  runUntilDone(view->editor().addNewRule("Work"));
  runFor(100ms);
  auto weightOf = [](Gtk::Widget& w) {
    PangoWeight weight = PANGO_WEIGHT_NORMAL;
    gtk_style_context_get(w.get_style_context()->gobj(), gtk_widget_get_state_flags(w.gobj()), "font-weight",
                          &weight, nullptr);
    return weight;
  };
  auto& chosen = control<Gtk::Button>(*view, "rule_editor.rule.Work");
  auto& system = control<Gtk::Button>(*view, "rule_editor.system_rules");
  ASSERT_NE(chosen.get_child(), nullptr);
  EXPECT_GE(weightOf(*chosen.get_child()), PANGO_WEIGHT_BOLD);
  EXPECT_TRUE(chosen.get_parent()->get_style_context()->has_class("selected"));
  EXPECT_FALSE(system.get_style_context()->has_class("selected"));

  auto& name = control<Gtk::Entry>(*view, "rule_editor.rule_name");
  EXPECT_EQ(name.get_text(), "Work");
  EXPECT_GE(weightOf(name), PANGO_WEIGHT_BOLD);
  GdkRGBA* border = nullptr;
  gtk_style_context_get(name.get_style_context()->gobj(), gtk_widget_get_state_flags(GTK_WIDGET(name.gobj())),
                        "border-top-color", &border, nullptr);
  ASSERT_NE(border, nullptr);
  EXPECT_LT(border->alpha, 0.01) << "the name field draws no frame";
  gdk_rgba_free(border);
}

TEST_F(FrameLookTest, PickerRowsShowTheCurrentServerAndTheLatencyTones) {
  Gtk::Window window;
  auto* panel = Gtk::make_managed<ControlPanelView>(tabs, PageServices{proxy, {}});
  window.add(*panel);
  window.show_all();
  runFor(100ms);
  control<Gtk::Button>(*panel, "control_panel.server_tile").clicked();
  ASSERT_NE(panel->picker(), nullptr);
  runFor(100ms);
  auto& current = control<Gtk::Button>(*panel->picker(), "server_selection.server.1");
  auto& other = control<Gtk::Button>(*panel->picker(), "server_selection.server.2");
  EXPECT_TRUE(current.get_style_context()->has_class("selected"));
  EXPECT_FALSE(other.get_style_context()->has_class("selected"));

  // One label per tone, styled as the rows style theirs: each tone its own colour.
  struct Case {
    const char* tone;
    Rgb colour;
  };
  const Case cases[] = {{"latency-good", {0x2e / 255.0, 0x7d / 255.0, 0x32 / 255.0}},
                        {"latency-fair", {0xef / 255.0, 0x6c / 255.0, 0x00 / 255.0}},
                        {"latency-poor", {0xd3 / 255.0, 0x2f / 255.0, 0x2f / 255.0}},
                        {"latency-none", {0x9e / 255.0, 0x9e / 255.0, 0x9e / 255.0}}};
  Gtk::Box* list = ui::findControl<Gtk::Box>(*panel->picker(), "server_selection.standard");
  ASSERT_NE(list, nullptr);
  for (const Case& c : cases) {
    auto* label = Gtk::make_managed<Gtk::Label>("1ms");
    label->get_style_context()->add_class(c.tone);
    list->pack_start(*label);
    label->show();
    Rgb got = colourOf(*label);
    EXPECT_TRUE(same(got, c.colour)) << c.tone << ": " << got.r << "," << got.g << "," << got.b;
  }
}

}  // namespace
}  // namespace corvelo
