// The views under the test desktop's display: they show their behaviour's state and forward
// presses. Skipped without a display.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "acceleration_test_base.h"
#include "fake_proxy_control.h"
#include "lib/screens/acceleration/network_acceleration_page.h"
#include "lib/screens/control_panel/control_panel_view.h"
#include "lib/screens/rule_editor/rule_editor_view.h"
#include "lib/screens/server_selection/server_selection_view.h"
#include "lib/ui/control_names.h"

using namespace std::chrono_literals;
using embedding::EncodableMap;

namespace corvelo {
namespace {

// Drives the acceleration screens' GTK views inside a real window on the test base's virtual
// clock, with a fake proxy whose answers each test sets before acting. A test builds a view, shows
// it, lets time pass with runFor, then finds named controls through control() and checks their
// texts, visibility and style classes. SetUp must run first: it skips the test when GTK finds no
// display, and it gives the fake a clock read from the test's elapsed time, so the fake's timing
// follows runFor rather than the wall clock.
class AccelerationViewTest : public testing::AccelerationTestBase {
 protected:
  void SetUp() override {
    // gtk_init_check returns false without a display, and GTEST_SKIP leaves the test before any
    // widget is made.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    // GTK was started through the C call, so gtkmm's wrappers are set up here before any Gtk::
    // widget is built.
    Gtk::Main::init_gtkmm_internals();
    proxy = std::make_shared<testing::FakeProxyControl>([this] { return time.elapsed(); });
    // The default answer reports a stopped proxy, so every view starts in its disconnected state.
    proxy->networkAnswer = EncodableMap{{"isProxyRunning", false}};
  }
  template <typename W>
  W& control(Gtk::Widget& root, const std::string& name) {
    // A missing control is recorded as a failure with its name, then the throw ends the test,
    // since no reference can be returned for null.
    W* widget = ui::findControl<W>(root, name);
    EXPECT_NE(widget, nullptr) << name;
    if (!widget) throw std::runtime_error("no control " + name);
    return *widget;
  }
  std::string label(Gtk::Widget& root, const std::string& name) {
    return control<Gtk::Label>(root, name).get_text();
  }
  static void drain() {
    // iteration(false) runs pending main-loop work without blocking and returns false once none is
    // left; the cap of 1000 stops a source that keeps rearming itself from looping forever.
    for (int i = 0; i < 1000 && Glib::MainContext::get_default()->iteration(false); ++i) {
    }
  }

  std::shared_ptr<testing::FakeProxyControl> proxy;
  TabSelection tabs;
};

TEST_F(AccelerationViewTest, ControlPanelFollowsAStart) {
  Gtk::Window window;
  // make_managed hands the view to the window, which frees it on destruction.
  auto* view = Gtk::make_managed<ControlPanelView>(tabs, PageServices{proxy, {}});
  window.add(*view);
  window.show_all();
  runFor(100ms);
  EXPECT_EQ(label(*view, "control_panel.hint"), "controlpanelpage.Tap_to_connect");
  EXPECT_EQ(label(*view, "control_panel.state_title"), "controlpanelpage.Disconnected");
  EXPECT_EQ(ui::accessibleNameOf(control<Gtk::Button>(*view, "control_panel.connect_button")),
            "controlpanelpage.Tap_to_connect");
  EXPECT_FALSE(control<Gtk::Widget>(*view, "control_panel.running_info").is_visible());

  // The answers are set before the click so that the start it begins sees a running proxy.
  proxy->ipAnswers = {"1.2.3.4"};
  proxy->networkAnswer = EncodableMap{{"isProxyRunning", true}, {"downloadSpeed", 2048.0}};
  control<Gtk::Button>(*view, "control_panel.connect_button").clicked();
  // The click changes the labels at once, before any virtual time passes.
  EXPECT_EQ(label(*view, "control_panel.hint"), "");
  EXPECT_EQ(label(*view, "control_panel.state_title"), "controlpanelpage.Connecting");
  runFor(600ms);
  EXPECT_EQ(label(*view, "control_panel.hint"), "controlpanelpage.Tap_to_disconnect");
  EXPECT_EQ(label(*view, "control_panel.state_title"), "controlpanelpage.Connected");
  EXPECT_EQ(label(*view, "control_panel.running_info"), "controlpanelpage.Running_on 127.0.0.1:2022");
  EXPECT_TRUE(control<Gtk::Widget>(*view, "control_panel.running_info").is_visible());
  // The speed is checked after more virtual time; 2048.0 is shown as 2048 / 1024 = 2.0 KB/s.
  runFor(1600ms);
  EXPECT_EQ(label(*view, "control_panel.download_speed"), "2.0 KB/s");
}

TEST_F(AccelerationViewTest, PickerOpensWithItsSectionsAndCloses) {
  Gtk::Window window;
  auto* view = Gtk::make_managed<ControlPanelView>(tabs, PageServices{proxy, {}});
  window.add(*view);
  window.show_all();
  runFor(100ms);
  control<Gtk::Button>(*view, "control_panel.server_tile").clicked();
  // picker() is non-null only while the picker is open.
  ASSERT_NE(view->picker(), nullptr);
  runFor(100ms);
  for (const char* section : {"server_selection.super", "server_selection.advanced",
                              "server_selection.standard"})
    EXPECT_NE(ui::findControlWidget(*view->picker(), section), nullptr) << section;
  EXPECT_NE(ui::findControlWidget(*view->picker(), "server_selection.server.1"), nullptr);
  // Choosing another server closes the picker and makes it current.
  control<Gtk::Button>(*view->picker(), "server_selection.server.2").clicked();
  runFor(100ms);
  // drain runs the main-loop work of closing that runFor alone leaves pending, so picker() reads
  // null afterwards.
  drain();
  EXPECT_EQ(view->picker(), nullptr);
  EXPECT_EQ(view->panel().currentServer().at("id"), "2");
  // The back arrow closes it without a change.
  control<Gtk::Button>(*view, "control_panel.server_tile").clicked();
  control<Gtk::Button>(*view->picker(), "server_selection.back").clicked();
  runFor(20ms);
  drain();
  EXPECT_EQ(view->picker(), nullptr);
  EXPECT_EQ(view->panel().currentServer().at("id"), "2");
}

TEST_F(AccelerationViewTest, FrameShowsTheControlPanelAndTheRulesTileMovesToTheRuleEditor) {
  Gtk::Window window;
  auto* frame = Gtk::make_managed<NetworkAccelerationPage>();
  window.add(*frame);
  window.show_all();
  runFor(100ms);
  EXPECT_NE(dynamic_cast<ControlPanelView*>(frame->currentPage()), nullptr);
  auto& controlTab = control<Gtk::Button>(*frame, "acceleration.sidebar.control_panel");
  auto& rulesTab = control<Gtk::Button>(*frame, "acceleration.sidebar.rule_editor");
  EXPECT_TRUE(controlTab.get_style_context()->has_class("selected"));
  control<Gtk::Button>(*frame, "control_panel.rules_tile").clicked();
  EXPECT_NE(dynamic_cast<RuleEditorView*>(frame->currentPage()), nullptr);
  EXPECT_TRUE(rulesTab.get_style_context()->has_class("selected"));
  EXPECT_FALSE(controlTab.get_style_context()->has_class("selected"));
  // Leaving for network settings and clicking the control tab again must yield a ControlPanelView
  // once more.
  control<Gtk::Button>(*frame, "acceleration.sidebar.network_settings").clicked();
  runFor(100ms);
  controlTab.clicked();
  EXPECT_NE(dynamic_cast<ControlPanelView*>(frame->currentPage()), nullptr) << "built anew";
  runFor(100ms);
}

}  // namespace
}  // namespace corvelo
