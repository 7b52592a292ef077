#include "lib/markdown_renderer/lazy_column.h"

#include "lib/markdown_renderer/own_window.h"

#include <algorithm>
#include <cmath>

namespace corvelo::markdown {
namespace {

// How long one update may build items before it lets a frame be drawn.
constexpr gint64 kSliceMicroseconds = 8000;
constexpr int kFallbackWidth = 600;
constexpr int kFallbackPage = 800;

}  // namespace

LazyColumn::LazyColumn(Source source)
    : source_(std::move(source)), adjustment_(Gtk::Adjustment::create(0, 0, 1, 20, 100, 1)) {
  set_has_window(true);
  set_redraw_on_allocate(false);
  add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK);
  adjustmentWatch_ = adjustment_->signal_value_changed().connect(
      sigc::mem_fun(*this, &LazyColumn::onAdjustmentValue));
}

LazyColumn::~LazyColumn() {
  destroying_ = true;
  pendingUpdate_.disconnect();
  continuation_.disconnect();
  adjustmentWatch_.disconnect();
  while (end_ > first_) unbuild(--end_);
}

Gtk::Widget* LazyColumn::widgetAt(size_t index) const {
  if (index >= slots_.size() || !slots_[index].widget) return nullptr;
  return Glib::wrap(slots_[index].widget);
}

size_t LazyColumn::builtCount() const {
  size_t count = 0;
  for (size_t i = first_; i < end_; ++i) count += slots_[i].widget != nullptr;
  return count;
}

void LazyColumn::setPadding(int padding) {
  padding_ = padding;
  topsDirty_ = true;
  queue_resize();
}

int LazyColumn::itemWidth() const {
  const int width = get_allocated_width() - 2 * padding_;
  return get_allocated_width() > 1 && width > 0 ? width : kFallbackWidth;
}

int LazyColumn::pageHeight() const {
  return get_allocated_height() > 1 ? get_allocated_height() : kFallbackPage;
}

void LazyColumn::insert(size_t at, size_t count) {
  at = std::min(at, slots_.size());
  if (count == 0) return;
  // A run of built items split by the new ones keeps only its part before them.
  while (end_ > first_ && end_ > at && first_ < at) unbuild(--end_);
  if (at <= first_ && end_ > first_) {
    first_ += count;
    end_ += count;
  } else if (end_ == first_ && at <= first_) {
    first_ = end_ = first_ + count;
  }
  const int width = itemWidth();
  slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(at), count, Slot{});
  for (size_t i = at; i < at + count; ++i) slots_[i].height = source_.estimate(i, width);
  // What is in view stays in view.
  if (!slots_.empty() && at <= anchor_ && slots_.size() > count) anchor_ += count;
  topsDirty_ = true;
  scheduleUpdate();
}

void LazyColumn::erase(size_t at, size_t count) {
  if (at >= slots_.size() || count == 0) return;
  count = std::min(count, slots_.size() - at);
  const size_t gone = at + count;
  // Unbuilt from the ends of the run inward, so that the run stays whole.
  if (first_ < gone && end_ > at) {
    if (first_ >= at) {
      while (first_ < std::min(gone, end_)) unbuild(first_++);
    } else {
      while (end_ > at) unbuild(--end_);
    }
  }
  if (first_ >= gone) {
    first_ -= count;
    end_ -= count;
  } else if (first_ > at) {
    first_ = end_ = at;
  }
  slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(at),
               slots_.begin() + static_cast<std::ptrdiff_t>(gone));
  if (anchor_ >= gone) {
    anchor_ -= count;
  } else if (anchor_ >= at) {
    anchor_ = std::min(at, slots_.empty() ? 0 : slots_.size() - 1);
    offset_ = 0;
  }
  if (first_ == end_) first_ = end_ = std::min(first_, slots_.size());
  topsDirty_ = true;
  scheduleUpdate();
}

void LazyColumn::changed(size_t index) {
  if (index >= slots_.size()) return;
  if (!slots_[index].widget) {
    const int height = source_.estimate(index, itemWidth());
    if (height != slots_[index].height) {
      slots_[index].height = height;
      slots_[index].measured = false;
      topsDirty_ = true;
    }
  }
  scheduleUpdate();
}

void LazyColumn::remake(size_t index) {
  if (index >= slots_.size() || !slots_[index].widget) return;
  unbuild(index);  // the run keeps a gap, which the update fills first
  scheduleUpdate();
}

void LazyColumn::reset(size_t count) {
  while (end_ > first_) unbuild(--end_);
  first_ = end_ = 0;
  slots_.assign(count, Slot{});
  const int width = itemWidth();
  for (size_t i = 0; i < count; ++i) slots_[i].height = source_.estimate(i, width);
  anchor_ = 0;
  offset_ = -padding_;
  topsDirty_ = true;
  scheduleUpdate();
  queue_draw();
}

void LazyColumn::scrollToEnd() {
  stickToEnd_ = true;
  scheduleUpdate();
}

void LazyColumn::refreshTops() {
  if (!topsDirty_ && tops_.size() == slots_.size() + 1) return;
  tops_.resize(slots_.size() + 1);
  double y = padding_;
  for (size_t i = 0; i < slots_.size(); ++i) {
    tops_[i] = y;
    y += slots_[i].height;
  }
  tops_.back() = y;
  topsDirty_ = false;
}

double LazyColumn::viewTop() {
  refreshTops();
  if (slots_.empty()) return 0;
  const double total = tops_.back() + padding_;
  const double top = tops_[std::min(anchor_, slots_.size() - 1)] + offset_;
  return std::clamp(top, 0.0, std::max(0.0, total - pageHeight()));
}

void LazyColumn::setViewTop(double top) {
  refreshTops();
  if (slots_.empty()) {
    anchor_ = 0;
    offset_ = -padding_;
    return;
  }
  const double total = tops_.back() + padding_;
  top = std::clamp(top, 0.0, std::max(0.0, total - pageHeight()));
  auto at = std::upper_bound(tops_.begin(), tops_.end() - 1, top);
  anchor_ = at == tops_.begin() ? 0 : static_cast<size_t>(at - tops_.begin()) - 1;
  offset_ = top - tops_[anchor_];
}

void LazyColumn::keepEndInView() {
  // From the end up: the item the view starts in when its bottom is the column's.
  double room = pageHeight() - padding_;
  size_t i = slots_.size();
  while (room > 0 && i > 0) room -= slots_[--i].height;
  if (room > 0) {
    anchor_ = 0;
    offset_ = -padding_;  // all of it fits: from the top
  } else {
    anchor_ = i;
    offset_ = -room;
  }
}

void LazyColumn::scheduleUpdate() {
  if (destroying_ || pendingUpdate_.connected()) return;
  // Ahead of the frame's layout, so the items in view are there in the frame that shows them.
  pendingUpdate_ = Glib::signal_idle().connect(
      [this] {
        update();
        return false;  // what is left goes on in the continuation
      },
      Glib::PRIORITY_HIGH_IDLE);
}

bool LazyColumn::update() {
  const gint64 deadline = g_get_monotonic_time() + kSliceMicroseconds;
  const int width = itemWidth();
  if (width != lastWidth_) {
    // Heights measured at another width no longer hold.
    for (size_t i = 0; i < slots_.size(); ++i)
      if (!slots_[i].widget && slots_[i].measured) {
        slots_[i].measured = false;
        slots_[i].height = source_.estimate(i, width);
      }
    lastWidth_ = width;
    topsDirty_ = true;
  }
  measureBuilt(width);
  const size_t count = slots_.size();
  const double page = pageHeight();
  bool more = false;
  // Rounds, as items measured at the end move where the view starts.
  for (int round = 0; round < 3 && count > 0; ++round) {
    if (stickToEnd_) keepEndInView();
    anchor_ = std::min(anchor_, count - 1);
    // The run holds the anchor, or starts again there.
    if (anchor_ < first_ || anchor_ > end_) {
      while (end_ > first_) unbuild(--end_);
      first_ = end_ = anchor_;
    }
    // Positions from the anchor's top: the view is [offset_, offset_ + page).
    double runTop = 0;
    for (size_t i = first_; i < anchor_; ++i) runTop -= slots_[i].height;
    double runEnd = 0;
    for (size_t i = anchor_; i < end_; ++i) runEnd += slots_[i].height;
    // Gaps in the run (items made anew) are filled first.
    for (size_t i = first_; i < end_; ++i)
      if (!slots_[i].widget) {
        const int before = slots_[i].height;
        build(i, width);
        if (i < anchor_) {
          runTop -= slots_[i].height - before;
        } else {
          runEnd += slots_[i].height - before;
        }
      }
    // Items far away go, from the ends of the run.
    while (first_ < anchor_ && runTop + slots_[first_].height < offset_ - 3 * page) {
      runTop += slots_[first_].height;
      unbuild(first_++);
    }
    while (end_ > anchor_ + 1 && runEnd - slots_[end_ - 1].height > offset_ + 4 * page) {
      runEnd -= slots_[end_ - 1].height;
      unbuild(--end_);
    }
    // Then the items up to those near the view: downwards first (the view itself), then
    // upwards, until the slice of time is used up (at least one each time).
    bool builtAny = false, heightsMoved = false;
    auto outOfTime = [&] { return builtAny && g_get_monotonic_time() > deadline; };
    while (end_ < count && runEnd < offset_ + 2 * page) {
      if ((more = outOfTime())) break;
      const int estimate = slots_[end_].height;
      build(end_, width);
      heightsMoved = heightsMoved || slots_[end_].height != estimate;
      runEnd += slots_[end_++].height;
      builtAny = true;
    }
    while (!more && first_ > 0 && runTop > offset_ - page) {
      if ((more = outOfTime())) break;
      build(--first_, width);
      runTop -= slots_[first_].height;
      builtAny = true;
    }
    if (!stickToEnd_ || !heightsMoved || more) break;
  }
  // The end to be shown, not reached for heights that turned out other than estimated: on
  // in the next slice.
  if (stickToEnd_ && end_ < count) more = true;
  place();
  syncAdjustment();
  queue_draw();
  if (more && !continuation_.connected())
    // Below the priority of drawing: what is built so far is shown first. It runs again for as
    // long as its slices leave more to build.
    continuation_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &LazyColumn::update),
                                                Glib::PRIORITY_DEFAULT_IDLE);
  return more;
}

void LazyColumn::measureBuilt(int width) {
  for (size_t i = first_; i < end_; ++i) {
    if (!slots_[i].widget) continue;
    int minimum = 0, natural = 0;
    Glib::wrap(slots_[i].widget)->get_preferred_height_for_width(width, minimum, natural);
    if (natural != slots_[i].height) {
      slots_[i].height = natural;
      topsDirty_ = true;
    }
    slots_[i].measured = true;
  }
  // The anchor keeps the view where it is; past its item's end it moves on.
  while (anchor_ + 1 < slots_.size() && offset_ >= slots_[anchor_].height) {
    offset_ -= slots_[anchor_].height;
    ++anchor_;
  }
}

void LazyColumn::build(size_t index, int width) {
  Slot& slot = slots_[index];
  Gtk::Widget* widget = source_.make(index);
  GtkWidget* raw = widget->gobj();
  g_object_ref(raw);
  widget->show_all();
  gtk_widget_set_parent(raw, GTK_WIDGET(gobj()));
  g_signal_connect(raw, "destroy", G_CALLBACK(&LazyColumn::childDestroyed), this);
  slot.widget = raw;
  int minimum = 0, natural = 0;
  widget->get_preferred_height_for_width(width, minimum, natural);
  slot.height = natural;
  slot.measured = true;
  topsDirty_ = true;
}

void LazyColumn::unbuild(size_t index) {
  Slot& slot = slots_[index];
  GtkWidget* raw = slot.widget;
  if (!raw) return;
  slot.widget = nullptr;
  if (source_.released && !destroying_) source_.released(index, *Glib::wrap(raw));
  g_signal_handlers_disconnect_by_data(raw, this);
  if (gtk_widget_get_parent(raw) == GTK_WIDGET(gobj())) gtk_widget_unparent(raw);
  gtk_widget_destroy(raw);
  g_object_unref(raw);
}

void LazyColumn::childDestroyed(GtkWidget* widget, gpointer data) {
  // Destroyed from outside (a window going destroys all in it): only forgotten here.
  auto* self = static_cast<LazyColumn*>(data);
  for (Slot& slot : self->slots_)
    if (slot.widget == widget) {
      g_signal_handlers_disconnect_by_data(widget, self);
      if (gtk_widget_get_parent(widget) == GTK_WIDGET(self->gobj())) gtk_widget_unparent(widget);
      slot.widget = nullptr;
      g_object_unref(widget);
    }
}

void LazyColumn::place() {
  if (first_ == end_) return;
  const int width = itemWidth();
  double y = -offset_;
  for (size_t i = anchor_; i > first_; --i) y -= slots_[i - 1].height;
  for (size_t i = first_; i < end_; ++i) {
    if (GtkWidget* raw = slots_[i].widget) {
      Gtk::Allocation area(padding_, static_cast<int>(std::floor(y)), width, slots_[i].height);
      Glib::wrap(raw)->size_allocate(area);
    }
    y += slots_[i].height;
  }
}

void LazyColumn::syncAdjustment() {
  refreshTops();
  const double total = slots_.empty() ? 0 : tops_.back() + padding_;
  const double page = pageHeight();
  syncing_ = true;
  adjustment_->configure(viewTop(), 0, std::max(total, page), 40, page * 0.9, page);
  syncing_ = false;
}

void LazyColumn::onAdjustmentValue() {
  if (syncing_) return;
  setViewTop(adjustment_->get_value());
  refreshTops();
  stickToEnd_ =
      adjustment_->get_value() + adjustment_->get_page_size() >= adjustment_->get_upper() - 1;
  scheduleUpdate();
}

bool LazyColumn::coversView() const {
  if (slots_.empty()) return true;
  if (first_ == end_ || !slots_[first_].widget || !slots_[end_ - 1].widget) return false;
  // The built items as placed: the first must start at or above the view's top (or be the
  // first of all), the last end at or below its bottom (or be the last of all).
  const Gtk::Allocation top = Glib::wrap(slots_[first_].widget)->get_allocation();
  const Gtk::Allocation bottom = Glib::wrap(slots_[end_ - 1].widget)->get_allocation();
  if (top.get_height() <= 1 && bottom.get_height() <= 1) return false;
  return (first_ == 0 || top.get_y() <= 0) &&
         (end_ == slots_.size() || bottom.get_y() + bottom.get_height() >= get_allocated_height());
}

bool LazyColumn::on_scroll_event(GdkEventScroll* event) {
  double dy = 0;
  if (event->direction == GDK_SCROLL_SMOOTH) {
    dy = event->delta_y;
  } else if (event->direction == GDK_SCROLL_UP) {
    dy = -1;
  } else if (event->direction == GDK_SCROLL_DOWN) {
    dy = 1;
  } else {
    return false;
  }
  // As GTK's scrolled windows step: the page's height to the power 2/3 a notch.
  const double step = std::pow(static_cast<double>(pageHeight()), 2.0 / 3.0);
  setViewTop(viewTop() + dy * step);
  refreshTops();
  stickToEnd_ = viewTop() + pageHeight() >= tops_.back() + padding_ - 1;
  update();
  return true;
}

Gtk::SizeRequestMode LazyColumn::get_request_mode_vfunc() const {
  return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

// The column takes the room it is given; nothing of its items is measured for it.
void LazyColumn::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 2 * padding_ + 100;
}
void LazyColumn::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = natural = 100;
}
void LazyColumn::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  get_preferred_height_vfunc(minimum, natural);
}
void LazyColumn::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void LazyColumn::on_size_allocate(Gtk::Allocation& allocation) {
  const Gtk::Allocation before = allocateOwnWindow(*this, window_, allocation);
  const int width = itemWidth();
  if (width != lastWidth_ || before.get_height() != allocation.get_height()) {
    scheduleUpdate();  // more or other items may be needed
  }
  // The built items are measured again (those that did not change answer from GTK's cache)
  // and placed; building more waits for the update before the next frame.
  measureBuilt(width);
  if (stickToEnd_) keepEndInView();
  place();
  syncAdjustment();
  if (!coversView()) scheduleUpdate();
}

void LazyColumn::on_realize() {
  window_ = realizeOwnWindow(*this, Gdk::EventMask(0));
}

void LazyColumn::on_unrealize() {
  window_.reset();
  Gtk::Container::on_unrealize();
}

bool LazyColumn::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // GTK widens a container's clip to take in the clips of children without a window of their
  // own, and the built items reach pages beyond the view: nothing of them may be drawn over
  // what lies around the column.
  cr->rectangle(0, 0, get_allocated_width(), get_allocated_height());
  cr->clip();
  get_style_context()->render_background(cr, 0, 0, get_allocated_width(), get_allocated_height());
  for (size_t i = first_; i < end_; ++i)
    if (GtkWidget* raw = slots_[i].widget) propagate_draw(*Glib::wrap(raw), cr);
  return true;
}

void LazyColumn::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
  // The callback may remove the child (as a destroy does): walk a copy.
  std::vector<GtkWidget*> children;
  children.reserve(end_ - first_);
  for (size_t i = first_; i < end_; ++i)
    if (slots_[i].widget) children.push_back(slots_[i].widget);
  for (GtkWidget* child : children) callback(child, data);
}

void LazyColumn::on_add(Gtk::Widget*) {
  g_warning("LazyColumn builds its own children; add() does nothing");
}

void LazyColumn::on_remove(Gtk::Widget* child) {
  if (!child) return;
  GtkWidget* raw = child->gobj();
  for (Slot& slot : slots_)
    if (slot.widget == raw) {
      g_signal_handlers_disconnect_by_data(raw, this);
      gtk_widget_unparent(raw);
      slot.widget = nullptr;
      g_object_unref(raw);
    }
}

}  // namespace corvelo::markdown
