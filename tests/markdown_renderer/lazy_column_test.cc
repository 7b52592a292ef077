// The lazy column on its own, with items of known heights: only the items near the view are
// built, however many there are and however tall the whole; the places of those built stay
// within a few screens of the view; what is shown stays put while items above it are
// measured; and the end stays in view while the last item grows.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <map>

#include "lib/core/async/run_until_done.h"
#include "lib/markdown_renderer/lazy_column.h"

namespace corvelo::markdown {
namespace {

constexpr int kPage = 600;

class LazyColumnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    Gtk::Main::init_gtkmm_internals();
  }
  void TearDown() override {
    window.reset();
    drain();
  }

  // A column of `count` items estimated at 40 pixels each, which measure `height(i)` once
  // built (a box of that height request).
  void open(size_t count) {
    window = std::make_unique<Gtk::OffscreenWindow>();
    column = Gtk::make_managed<LazyColumn>(LazyColumn::Source{
        .estimate = [](size_t, int) { return 40; },
        .make =
            [this](size_t index) {
              ++made;
              // An item as costly as a long part of text to lay out.
              for (const gint64 until = g_get_monotonic_time() + buildMicroseconds;
                   g_get_monotonic_time() < until;) {
              }
              Gtk::Widget* item = paintItems ? static_cast<Gtk::Widget*>(paintedItem())
                                             : Gtk::make_managed<Gtk::Box>();
              item->set_size_request(-1, height(index));
              return item;
            },
        .released = [this](size_t, Gtk::Widget&) { ++released; }});
    column->set_size_request(400, kPage);
    if (margin > 0) {
      // Blank room above and below the column, as a page's heading and status around it.
      auto* page = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
      Gtk::Widget* above = Gtk::make_managed<Gtk::DrawingArea>();
      Gtk::Widget* below = Gtk::make_managed<Gtk::DrawingArea>();
      for (Gtk::Widget* room : {above, static_cast<Gtk::Widget*>(column), below}) {
        if (room != column) room->set_size_request(400, margin);
        page->pack_start(*room, false, false);
      }
      window->add(*page);
    } else {
      window->add(*column);
    }
    column->insert(0, count);
    window->show_all();
    drain();
  }
  // As a part of text: a box without a window of its own around one that has it.
  static Gtk::Box* paintedItem() {
    auto* box = Gtk::make_managed<Gtk::Box>();
    auto* area = Gtk::make_managed<Gtk::DrawingArea>();
    box->pack_start(*area, true, true);
    area->signal_draw().connect([](const Cairo::RefPtr<Cairo::Context>& cr) {
      cr->set_source_rgb(1, 0, 0);
      cr->paint();
      return true;
    });
    return box;
  }
  int height(size_t index) const {
    auto found = heights.find(index);
    return found == heights.end() ? 50 : found->second;
  }
  // Runs what is pending, then the layout of a frame (an offscreen window's frame clock keeps
  // its own pace), until neither leaves anything to do.
  void drain() {
    for (int round = 0; round < 100; ++round) {
      for (int i = 0; i < 100000 && Gtk::Main::events_pending(); ++i) Gtk::Main::iteration(false);
      if (window) gtk_container_check_resize(GTK_CONTAINER(window->gobj()));
      if (!Gtk::Main::events_pending()) break;
    }
  }
  // The built items' places: each within a few screens of the view.
  void expectPlacesNearTheView() {
    const auto [first, end] = column->builtRange();
    for (size_t i = first; i < end; ++i)
      if (auto* widget = column->widgetAt(i)) {
        const int y = widget->get_allocation().get_y();
        EXPECT_GT(y, -5 * kPage) << i;
        EXPECT_LT(y, 6 * kPage) << i;
      }
  }
  // The item at the top of the view and its place.
  std::pair<size_t, int> topItem() const {
    const auto [first, end] = column->builtRange();
    for (size_t i = first; i < end; ++i)
      if (auto* widget = column->widgetAt(i)) {
        const auto a = widget->get_allocation();
        if (a.get_y() <= 0 && a.get_y() + a.get_height() > 0) return {i, a.get_y()};
      }
    return {SIZE_MAX, 0};
  }

  std::unique_ptr<Gtk::OffscreenWindow> window;
  LazyColumn* column = nullptr;
  std::map<size_t, int> heights;
  int made = 0, released = 0;
  gint64 buildMicroseconds = 0;
  bool paintItems = false;  // items drawn red all over
  int margin = 0;           // room above and below the column
};

// A million items of 50 pixels: 50 M pixels, past the 8.4 M that cairo can address.
TEST_F(LazyColumnTest, AColumnTallerThanCairoCanDrawBuildsOnlyWhatIsNearTheView) {
  open(1'000'000);
  EXPECT_TRUE(column->coversView());
  EXPECT_LT(column->builtCount(), 100u);
  auto adjustment = column->adjustment();
  for (const double share : {0.5, 0.999, 0.25, 1.0}) {
    SCOPED_TRACE(share);
    adjustment->set_value(share * (adjustment->get_upper() - adjustment->get_page_size()));
    drain();
    EXPECT_TRUE(column->coversView());
    EXPECT_LT(column->builtCount(), 100u) << "items far away are let go";
    expectPlacesNearTheView();
    const auto [index, y] = topItem();
    ASSERT_NE(index, SIZE_MAX);
    EXPECT_NEAR(static_cast<double>(index), share * 1'000'000, 1'000'000 * 0.02);
  }
  EXPECT_EQ(made - released, static_cast<int>(column->builtCount()));
  EXPECT_NE(column->widgetAt(999'999), nullptr) << "the end is shown";
}

// Items above the view that turn out taller or shorter than estimated (built while scrolling
// up, or measured again) move nothing that is shown.
TEST_F(LazyColumnTest, WhatIsShownStaysPutWhileItemsAboveItAreMeasured) {
  for (size_t i = 0; i < 2000; ++i) heights[i] = i % 3 ? 120 : 10;
  open(2000);
  column->adjustment()->set_value(40.0 * 1000);
  drain();
  const auto [index, y] = topItem();
  ASSERT_NE(index, SIZE_MAX);
  // Scrolled up by a little, so that the items above are built and measured.
  for (int step = 0; step < 5; ++step) {
    column->adjustment()->set_value(column->adjustment()->get_value() - 10);
    drain();
  }
  ASSERT_NE(column->widgetAt(index), nullptr);
  EXPECT_EQ(column->widgetAt(index)->get_allocation().get_y(), y + 50);
  // One of them changes its height.
  const size_t above = index - 3;
  ASSERT_NE(column->widgetAt(above), nullptr);
  column->widgetAt(above)->set_size_request(-1, 400);
  drain();
  EXPECT_EQ(column->widgetAt(index)->get_allocation().get_y(), y + 50);
}

// At the end, the end stays in view while the last item grows, until the view is scrolled
// away; then the view stays where it was.
TEST_F(LazyColumnTest, TheEndStaysInViewWhileTheLastItemGrows) {
  open(300);
  column->scrollToEnd();
  drain();
  auto bottom = [&] {
    const auto a = column->widgetAt(299)->get_allocation();
    return a.get_y() + a.get_height();
  };
  const int end = bottom();
  EXPECT_LE(end, kPage);
  EXPECT_GT(end, kPage - 50);
  for (int grown = 100; grown <= 2000; grown += 300) {
    column->widgetAt(299)->set_size_request(-1, grown);
    drain();
    EXPECT_EQ(bottom(), end) << grown;
  }
  column->adjustment()->set_value(column->adjustment()->get_value() - 1500);
  drain();
  EXPECT_FALSE(column->sticksToEnd());
  const auto [index, y] = topItem();
  ASSERT_NE(index, SIZE_MAX);
  ASSERT_NE(column->widgetAt(299), nullptr) << "built still, below the view";
  column->widgetAt(299)->set_size_request(-1, 2500);
  drain();
  EXPECT_EQ(topItem(), std::make_pair(index, y));
}

// The built items reach pages above and below the view, and GTK takes them into the column's
// clip: none is drawn over what lies around the column.
TEST_F(LazyColumnTest, ItemsAreDrawnOnlyInsideTheColumn) {
  paintItems = true;
  margin = 100;
  for (size_t i = 0; i < 200; ++i) heights[i] = i % 2 ? 250 : 10;
  open(200);
  for (const double top : {0.0, 1000.0 + 125, 12000.0}) {
    SCOPED_TRACE(top);
    column->adjustment()->set_value(top);
    drain();
    ASSERT_TRUE(column->coversView());
    window->queue_draw();
    int outside = 0, inside = 0;
    // The X server shows the frame when it gets to it: the picture is taken again until the
    // items are on it.
    runLoopUntil([&] {
      auto pixbuf = window->get_pixbuf();
      if (!pixbuf || pixbuf->get_height() != kPage + 2 * margin) return false;
      auto redAt = [&](int y) {
        const guint8* pixel =
            pixbuf->get_pixels() + y * pixbuf->get_rowstride() + 200 * pixbuf->get_n_channels();
        return pixel[0] > 200 && pixel[1] < 50 && pixel[2] < 50;
      };
      outside = inside = 0;
      for (int y = 0; y < pixbuf->get_height(); ++y) {
        const bool inColumn = y >= margin && y < margin + kPage;
        (inColumn ? inside : outside) += redAt(y);
      }
      return inside > kPage / 2;
    });
    EXPECT_EQ(outside, 0);
  }
}

// Items that take long to build are built a slice of time at a time, between frames, until
// the view is filled: at the end, and after a jump to the middle.
TEST_F(LazyColumnTest, CostlyItemsAreBuiltOverSeveralSlicesUntilTheViewIsFilled) {
  buildMicroseconds = 3000;  // a few per slice
  for (size_t i = 0; i < 400; ++i) heights[i] = 30;
  open(400);
  EXPECT_TRUE(column->coversView());
  column->scrollToEnd();
  drain();
  EXPECT_TRUE(column->coversView());
  ASSERT_NE(column->widgetAt(399), nullptr);
  column->adjustment()->set_value(column->adjustment()->get_upper() / 2);
  drain();
  EXPECT_TRUE(column->coversView());
}

// Items inserted and erased before, inside and after the built run: the widgets that remain
// are those of the same items.
TEST_F(LazyColumnTest, InsertedAndErasedItemsShiftTheOthers) {
  open(100);
  Gtk::Widget* fifth = column->widgetAt(5);
  ASSERT_NE(fifth, nullptr);
  column->insert(0, 10);
  drain();
  EXPECT_EQ(column->size(), 110u);
  EXPECT_EQ(column->widgetAt(15), fifth);
  column->erase(0, 10);
  drain();
  EXPECT_EQ(column->widgetAt(5), fifth);
  column->erase(3, 1);  // inside the run
  drain();
  EXPECT_EQ(column->size(), 99u);
  EXPECT_TRUE(column->coversView());
  for (size_t i = 0; i < 99; ++i)
    if (column->widgetAt(i)) {
      EXPECT_EQ(column->widgetAt(i)->get_parent(), column) << i;
    }
  column->reset(0);
  drain();
  EXPECT_EQ(column->builtCount(), 0u);
  EXPECT_EQ(made, released);
}

}  // namespace
}  // namespace corvelo::markdown
