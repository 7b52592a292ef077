#pragma once
// A column of many items of which only those near the part in view are built. Every other
// item keeps a height, measured when it was last built or estimated, so that the scroll bar
// stays right. The column scrolls itself: where the view starts is an item and a distance into
// it, and the built items are placed from there, so no coordinate leaves the few screens
// around the view however tall the whole is (cairo's end at 2^23 pixels; a long answer in
// parts of 8 KB is taller than that at 20 MB). Items built or measured above the view move
// nothing that is shown. Building runs a slice of time at a time before the frame, and what
// is left goes on after it.
//
//   LazyColumn column({.estimate = [](size_t i, int width) { ... },
//                      .make = [](size_t i) { return Gtk::make_managed<...>(...); }});
//   column.insert(0, count);            // the items, by index
//   scrollbar.set_adjustment(column.adjustment());
//
// The items are the caller's: it says which were inserted, erased or changed; a built item's
// widget that changes its size is measured again at the next allocation.

#include <gtkmm.h>

#include <functional>
#include <vector>

namespace corvelo::markdown {

class LazyColumn : public Gtk::Container {
 public:
  struct Source {
    // The height of an item not built, at a width.
    std::function<int(size_t index, int width)> estimate;
    // A new widget for the item (made with Gtk::make_managed); the column owns it.
    std::function<Gtk::Widget*(size_t index)> make;
    // The item's widget is about to go (it was far from the view, or the item went).
    std::function<void(size_t index, Gtk::Widget& widget)> released{};
  };

  explicit LazyColumn(Source source);
  ~LazyColumn() override;

  // Items come and go by index; those after shift.
  void insert(size_t at, size_t count);
  void erase(size_t at, size_t count);
  // An item's estimate changed (or, when built, its widget is measured again).
  void changed(size_t index);
  // The item's widget is made anew (when it is built).
  void remake(size_t index);
  // Lets go of every item's widget and height, and takes `count` new ones.
  void reset(size_t count);

  size_t size() const { return slots_.size(); }
  Gtk::Widget* widgetAt(size_t index) const;
  size_t builtCount() const;
  // The items from first to end (past the last) may be built; no other is.
  std::pair<size_t, size_t> builtRange() const { return {first_, end_}; }
  // The built items, as last placed, fill the part in view.
  bool coversView() const;
  // Space above the first item and below the last, and at their sides.
  void setPadding(int padding);

  // The vertical position, for a scroll bar: its value is the view's top, in pixels of the
  // whole column (heights not yet measured estimated).
  Glib::RefPtr<Gtk::Adjustment> adjustment() const { return adjustment_; }
  // Shows the end and keeps it shown while items grow, until the view is scrolled away.
  void scrollToEnd();
  bool sticksToEnd() const { return stickToEnd_; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_realize() override;
  void on_unrealize() override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_scroll_event(GdkEventScroll* event) override;
  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
  void on_add(Gtk::Widget* child) override;
  void on_remove(Gtk::Widget* child) override;
  GType child_type_vfunc() const override { return G_TYPE_NONE; }

 private:
  struct Slot {
    int height = 0;
    bool measured = false;
    GtkWidget* widget = nullptr;  // built: a child of ours, with a reference of our own
  };

  void scheduleUpdate();
  // Builds the items near the view and lets go of those far from it, for a slice of time at
  // most, then places them; whether some are left to build.
  bool update();
  void build(size_t index, int width);
  void unbuild(size_t index);
  void measureBuilt(int width);
  // The view's top as a position in the whole; and the other way round.
  double viewTop();
  void setViewTop(double top);
  void keepEndInView();
  void refreshTops();
  int itemWidth() const;
  int pageHeight() const;
  void place();
  void syncAdjustment();
  void onAdjustmentValue();
  static void childDestroyed(GtkWidget* widget, gpointer self);

  Source source_;
  std::vector<Slot> slots_;
  std::vector<double> tops_;  // of each item, and the end after the last; when !topsDirty_
  bool topsDirty_ = true;
  size_t anchor_ = 0;  // the view starts offset_ pixels into item anchor_
  double offset_ = 0;
  size_t first_ = 0, end_ = 0;  // the run of built items
  int padding_ = 0;
  int lastWidth_ = -1;
  bool stickToEnd_ = false;
  bool syncing_ = false, destroying_ = false;
  Glib::RefPtr<Gtk::Adjustment> adjustment_;
  Glib::RefPtr<Gdk::Window> window_;
  sigc::connection pendingUpdate_, continuation_, adjustmentWatch_;
};

}  // namespace corvelo::markdown
