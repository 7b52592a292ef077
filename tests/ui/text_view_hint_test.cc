// The hint of an empty text view is drawn where the text begins and goes with the first
// character; assistive tools read it as the view's description.
#include <gtest/gtest.h>

#include <algorithm>

#include "gtk_test_base.h"
#include "lib/ui/text_view_hint.h"

namespace corvelo::ui {
namespace {

class TextViewHintTest : public testing::GtkTest {
 protected:
  // How many pixels of the view, drawn in its offscreen window, differ from its corner's
  // colour. Offscreen: on the tests' shared display another test's window may lie on top.
  static int drawnPixels(Gtk::OffscreenWindow& window);
};

int TextViewHintTest::drawnPixels(Gtk::OffscreenWindow& window) {
  for (int i = 0; i < 5; ++i) {
    window.get_window()->process_updates(true);
    drainEvents();
  }
  auto shot = window.get_pixbuf();
  const guint8* pixels = shot->get_pixels();
  const int channels = shot->get_n_channels(), stride = shot->get_rowstride();
  auto at = [&](int px, int py) { return pixels + py * stride + px * channels; };
  int differing = 0;
  for (int py = 0; py < shot->get_height(); ++py)
    for (int px = 0; px < shot->get_width(); ++px)
      differing += !std::equal(at(px, py), at(px, py) + 3, at(0, 0));
  return differing;
}

TEST_F(TextViewHintTest, ShownWhileEmptyAndReadByAssistiveTools) {
  Gtk::OffscreenWindow window;
  Gtk::TextView view;
  view.set_size_request(300, 80);
  window.add(view);
  window.show_all();
  drainEvents();
  const int bare = drawnPixels(window);

  showHintWhenEmpty(view, "Type a message...");
  drainEvents();
  const int hinted = drawnPixels(window);
  EXPECT_GT(hinted, bare + 50) << "the hint's letters are drawn";
  EXPECT_STREQ(atk_object_get_description(view.get_accessible()->gobj()), "Type a message...");

  view.get_buffer()->set_text("x");
  drainEvents();
  const int typed = drawnPixels(window);
  EXPECT_LT(typed, hinted) << "one letter draws less than the hint";

  view.get_buffer()->set_text("");
  showHintWhenEmpty(view, "Nachricht eingeben...");  // a locale change
  drainEvents();
  EXPECT_EQ(hintOf(view), "Nachricht eingeben...");
  EXPECT_GT(drawnPixels(window), bare + 50);
}

}  // namespace
}  // namespace corvelo::ui
