#include "lib/markdown_renderer/markdown_document.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/markdown_renderer/code_block_view.h"
#include "lib/markdown_renderer/own_window.h"
#include "lib/markdown_renderer/span_boxes.h"
#include "lib/markdown_renderer/text_box.h"

namespace corvelo::markdown {

namespace {

void collectWidgetBoxes(LayoutBox& box, std::vector<WidgetBox*>& out) {
  if (auto* holder = dynamic_cast<WidgetBox*>(&box)) out.push_back(holder);
  box.forEachChild([&](LayoutBox& child) { collectWidgetBoxes(child, out); });
}

// Documents are mostly read from the top: the first code blocks are made at once, so the
// first screen shows them whole.
constexpr size_t kMadeAtOnce = 3;

void collectTexts(LayoutBox& box, std::string& out, bool& first, std::vector<TextBox*>& estimated) {
  if (auto* text = dynamic_cast<TextBox*>(&box)) {
    if (!first) out += '\n';
    out += text->text();
    first = false;
    if (text->hasEstimates()) estimated.push_back(text);
  }
  box.forEachChild([&](LayoutBox& child) { collectTexts(child, out, first, estimated); });
}

}  // namespace

MarkdownDocument::MarkdownDocument(ViewContext& context)
    : context_(context),
      pointer_(*this, context, [this](double x, double y, double& bx, double& by) {
        return textBoxAt(x, y, bx, by);
      }) {
  set_name("markdown.document");
  set_has_window(true);
  set_can_focus(true);
  set_redraw_on_allocate(false);
  context_.codeFrameHeight = [this](double width) { return codeFrameHeight(width); };
}

MarkdownDocument::~MarkdownDocument() {
  destroying_ = true;
  makeWidgets_.disconnect();
  scrolled_.disconnect();
  context_.codeFrameHeight = nullptr;
  for (Hosted& h : hosted_) release(h, true);
  hosted_.clear();
  dropPrototype();
  waiting_.clear();
  blocks_.clear();
}

void MarkdownDocument::dropPrototype() {
  if (!prototype_) return;
  Hosted gone = *prototype_;
  prototype_.reset();
  release(gone, true);
}

void MarkdownDocument::makePrototype() {
  if (prototype_) return;
  CodeBlockView view;
  view.code = "x\n";
  view.config = context_.config->prePtr();
  view.language = view.config->language;
  // Its text joins no selection and loads nothing.
  prototypeContext_ = ViewContext{.config = context_.config};
  Gtk::Widget* widget = buildCodeBlockWidget(view, prototypeContext_);
  GtkWidget* raw = widget->gobj();
  g_object_ref(raw);
  widget->show_all();  // GTK measures only what is shown
  gtk_widget_set_parent(raw, GTK_WIDGET(gobj()));
  gtk_widget_set_child_visible(raw, FALSE);  // but it is never mapped or drawn
  const gulong handler = g_signal_connect(raw, "destroy", G_CALLBACK(&hostedDestroyed), this);
  prototype_ = Hosted{widget, raw, nullptr, 0, handler};
}

double MarkdownDocument::codeFrameHeight(double width) {
  if (!prototype_) return 0;
  int minimum = 0, natural = 0;
  prototype_->widget->get_preferred_width(minimum, natural);
  prototype_->widget->get_preferred_height_for_width(std::max(minimum, static_cast<int>(width)),
                                                     minimum, natural);
  return natural - kCodeLineHeight;
}

void MarkdownDocument::host(Gtk::Widget* widget, LayoutBox* box, size_t block) {
  GtkWidget* raw = widget->gobj();
  g_object_ref(raw);
  widget->show_all();
  gtk_widget_set_parent(raw, GTK_WIDGET(gobj()));
  const gulong handler = g_signal_connect(raw, "destroy", G_CALLBACK(&hostedDestroyed), this);
  // In document order: widgets made late for blocks above others' come before theirs.
  auto at = std::upper_bound(hosted_.begin(), hosted_.end(), block,
                             [](size_t b, const Hosted& h) { return b < h.block; });
  hosted_.insert(at, Hosted{widget, raw, box, block, handler});
}

void MarkdownDocument::release(Hosted& hosted, bool destroy) {
  g_signal_handler_disconnect(hosted.raw, hosted.destroyHandler);
  if (gtk_widget_get_parent(hosted.raw) == GTK_WIDGET(gobj())) gtk_widget_unparent(hosted.raw);
  if (destroy) gtk_widget_destroy(hosted.raw);
  g_object_unref(hosted.raw);
}

void MarkdownDocument::hostedDestroyed(GtkWidget* widget, gpointer data) {
  auto* self = static_cast<MarkdownDocument*>(data);
  if (self->prototype_ && self->prototype_->raw == widget) {
    Hosted gone = *self->prototype_;
    self->prototype_.reset();
    self->release(gone, false);
    return;
  }
  auto found = std::find_if(self->hosted_.begin(), self->hosted_.end(),
                            [&](const Hosted& h) { return h.raw == widget; });
  if (found == self->hosted_.end()) return;
  Hosted gone = *found;
  self->hosted_.erase(found);
  self->release(gone, false);
  if (auto* holder = dynamic_cast<WidgetBox*>(gone.box)) holder->forgetWidget();
}

void MarkdownDocument::replaceFrom(size_t index, std::vector<NewBlock> blocks) {
  index = std::min(index, blocks_.size());
  staleFrom_ = std::min(staleFrom_, index < blocks_.size() ? blocks_[index].top : totalHeight_);
  // hosted_ is in document order (see host()): the blocks that go hold its last entries.
  auto firstGone = std::find_if(hosted_.begin(), hosted_.end(),
                                [&](const Hosted& h) { return h.block >= index; });
  std::vector<Hosted> gone(firstGone, hosted_.end());
  hosted_.erase(firstGone, hosted_.end());
  // A code block rebuilt first (an answer streaming inside it, or just past its end) keeps
  // its widget, which then lays out only its lines that changed.
  if (!blocks.empty() && index < blocks_.size() && !gone.empty() && gone.front().block == index &&
      gone.front().box == blocks_[index].root.get())
    if (auto* box = dynamic_cast<WidgetBox*>(blocks.front().root.get());
        box && box->takeOver(*gone.front().widget)) {
      Hosted kept = gone.front();
      kept.box = box;
      hosted_.push_back(kept);
      gone.erase(gone.begin());
    }
  for (Hosted& h : gone) release(h, true);
  waiting_.erase(std::find_if(waiting_.begin(), waiting_.end(),
                              [&](const Waiting& w) { return w.block >= index; }),
                 waiting_.end());
  estimated_.erase(std::find_if(estimated_.begin(), estimated_.end(),
                                [&](const Estimated& e) { return e.block >= index; }),
                   estimated_.end());
  if (index < blocks_.size()) plain_.resize(blocks_[index].textStart);
  // From the last block on: each text leaves its selection group at the end.
  while (blocks_.size() > index) blocks_.pop_back();
  if (index == 0) {
    // A new document (or a new config or theme): the frame is measured afresh.
    dropPrototype();
    everNeeded_ = false;
  }

  for (NewBlock& made : blocks) {
    const size_t at = blocks_.size();
    made.root->onInvalidated = [this, at] { blockChanged(at); };
    std::vector<WidgetBox*> widgets;
    collectWidgetBoxes(*made.root, widgets);
    for (WidgetBox* box : widgets) {
      if (box->made()) continue;  // took over the widget it replaces
      // At once: the first ones of a document, and those next to the part in view (a
      // streamed answer growing at the bottom of the screen).
      const bool now = everNeeded_ ? at <= lastNeededBlock_ + 1 : hosted_.size() < kMadeAtOnce;
      if (now) {
        if (Gtk::Widget* widget = box->make()) host(widget, box, at);
      } else {
        makePrototype();
        waiting_.push_back(Waiting{box, at});
      }
    }
    const size_t textStart = plain_.size();
    bool first = plain_.empty();
    std::vector<TextBox*> estimated;
    collectTexts(*made.root, plain_, first, estimated);
    for (TextBox* box : estimated) estimated_.push_back(Estimated{box, at});
    blocks_.push_back(Block{std::move(made.root), made.margin});
    blocks_.back().textStart = textStart;
  }
  firstStale_ = std::min(firstStale_, index);
  natural_ = -1;
  // Not the whole widget drawn again (queue_resize would): only what changed, once laid out.
  queue_resize_no_redraw();
}

std::optional<std::pair<double, double>> MarkdownDocument::neededRange() {
  Gtk::Viewport* viewport = nullptr;
  for (Gtk::Widget* w = get_parent(); w && !viewport; w = w->get_parent())
    viewport = dynamic_cast<Gtk::Viewport*>(w);
  if (viewport != viewport_) {
    scrolled_.disconnect();
    viewport_ = viewport;
    if (viewport_)
      scrolled_ = viewport_->get_vadjustment()->signal_value_changed().connect(
          [this] { scheduleNeededWidgets(); });
  }
  if (!viewport_ || !viewport_->get_child()) return wholeRange();
  int x = 0, y = 0;
  if (!translate_coordinates(*viewport_->get_child(), 0, 0, x, y)) return std::nullopt;
  auto adjustment = viewport_->get_vadjustment();
  const double page = std::max(adjustment->get_page_size(), 1.0);
  const double top = adjustment->get_value() - y;
  return std::pair{top - page, top + 3 * page};
}

void MarkdownDocument::scheduleNeededWidgets() {
  if (destroying_) return;
  const auto [top, bottom] = neededRange().value_or(wholeRange());
  revealNeeded();
  everNeeded_ = true;
  lastNeededBlock_ = blockAtOrBelow(bottom);
  if (lastNeededBlock_ > 0 &&
      (lastNeededBlock_ == blocks_.size() || blocks_[lastNeededBlock_].top >= bottom))
    --lastNeededBlock_;
  if (waiting_.empty() || makeWidgets_.connected()) return;
  const bool anyNeeded = std::any_of(waiting_.begin(), waiting_.end(), [&](const Waiting& w) {
    const Block& b = blocks_[w.block];
    return b.top < bottom && b.top + b.height > top;
  });
  // Before the next frame is drawn (the frame clock runs at a lower priority).
  if (anyNeeded)
    makeWidgets_ = Glib::signal_idle().connect(
        [this] {
          makeNeededWidgets();
          return false;
        },
        G_PRIORITY_HIGH_IDLE + 10);
}

void MarkdownDocument::makeNeededWidgets() {
  if (firstStale_ < blocks_.size()) return;  // the next allocation looks again
  const auto [top, bottom] = neededRange().value_or(wholeRange());
  std::vector<Waiting> still;
  for (const Waiting& w : waiting_) {
    const Block& b = blocks_[w.block];
    if (b.top < bottom && b.top + b.height > top) {
      if (Gtk::Widget* widget = w.box->make()) host(widget, w.box, w.block);
    } else {
      still.push_back(w);
    }
  }
  waiting_ = std::move(still);
  if (waiting_.empty()) dropPrototype();
}

void MarkdownDocument::blockChanged(size_t index) {
  if (index >= blocks_.size()) return;
  firstStale_ = std::min(firstStale_, index);
  staleFrom_ = std::min(staleFrom_, blocks_[index].top);
  blocks_[index].natural = -1;
  natural_ = -1;
  if (!inLayout_ && !destroying_) queue_resize_no_redraw();
}

void MarkdownDocument::layoutAt(double width) {
  inLayout_ = true;
  if (width != layoutWidth_) {
    layoutWidth_ = width;
    firstStale_ = 0;
  }
  // A hosted widget whose height changed (GTK keeps its size requests, so asking is cheap).
  for (Hosted& h : hosted_) {
    if (h.block >= firstStale_ || h.box->width() < 0) continue;
    int minimum = 0, natural = 0;
    h.widget->get_preferred_height_for_width(static_cast<int>(h.box->width()), minimum, natural);
    if (natural != h.box->height()) h.box->invalidate();
  }
  // Joined above, the first block starts its margin above the widget's top.
  double y = joinedAbove_ && !blocks_.empty() ? -blocks_.front().margin.top : 0;
  if (firstStale_ > 0) y = blocks_[firstStale_ - 1].top + blocks_[firstStale_ - 1].height;
  for (size_t i = firstStale_; i < blocks_.size(); ++i) {
    Block& b = blocks_[i];
    const double inner = std::max(0.0, width - b.margin.left - b.margin.right);
    const double height = b.root->layout(inner);
    b.top = y;
    b.root->setRootPosition(b.margin.left, y + b.margin.top);
    b.height = b.margin.top + height + b.margin.bottom;
    y += b.height;
  }
  firstStale_ = blocks_.size();
  totalHeight_ = blocks_.empty() ? 0 : blocks_.back().top + blocks_.back().height;
  if (joinedBelow_ && !blocks_.empty()) totalHeight_ -= blocks_.back().margin.bottom;
  totalHeight_ = std::max(0.0, totalHeight_);
  inLayout_ = false;
}

void MarkdownDocument::setJoined(bool above, bool below) {
  if (above == joinedAbove_ && below == joinedBelow_) return;
  // Above moves every block; below only the document's end, which the next measure takes.
  if (above != joinedAbove_) firstStale_ = 0;
  joinedAbove_ = above;
  joinedBelow_ = below;
  queue_resize();
}

void MarkdownDocument::layoutNeeded(double width) {
  layoutAt(width);
  // Each round lays out what the last one revealed, which moves what follows it.
  for (int round = 0; round < 4 && !estimated_.empty(); ++round) {
    inLayout_ = true;  // laid out here and now, not in another round of GTK's
    const bool revealed = revealNeeded();
    inLayout_ = false;
    if (!revealed) break;
    layoutAt(width);
  }
}

bool MarkdownDocument::revealNeeded() {
  if (estimated_.empty()) return false;
  const auto range = neededRange();
  if (!range) return false;
  const auto [top, bottom] = *range;
  bool any = false;
  for (const Estimated& e : estimated_) {
    const Block& b = blocks_[e.block];
    if (b.top >= bottom || b.top + b.height <= top) continue;
    double x = 0, y = 0;
    e.box->offsetInOwner(x, y);
    any = e.box->reveal(top - y, bottom - y) || any;
  }
  std::erase_if(estimated_, [](const Estimated& e) { return !e.box->hasEstimates(); });
  return any;
}

double MarkdownDocument::naturalWidth() {
  if (natural_ >= 0) return natural_;
  natural_ = 0;
  for (Block& b : blocks_) {
    if (b.natural < 0) b.natural = b.root->naturalWidth() + b.margin.left + b.margin.right;
    natural_ = std::max(natural_, b.natural);
  }
  return natural_;
}

size_t MarkdownDocument::blockAtOrBelow(double y) const {
  auto found = std::partition_point(blocks_.begin(), blocks_.end(),
                                    [&](const Block& b) { return b.top + b.height <= y; });
  return static_cast<size_t>(found - blocks_.begin());
}

TextBox* MarkdownDocument::textBoxAt(double x, double y, double& boxX, double& boxY) {
  if (blocks_.empty()) return nullptr;
  // Asked before the new blocks were laid out (a click can come before the next frame).
  if (firstStale_ < blocks_.size() && get_allocated_width() > 1) layoutAt(get_allocated_width());
  size_t i = std::min(blockAtOrBelow(y), blocks_.size() - 1);
  // The block under the point, else the nearest one above it that has text.
  for (size_t k = i + 1; k-- > 0;) {
    LayoutBox& root = *blocks_[k].root;
    if (TextBox* box = root.textBoxAt(x - root.x(), y - root.y())) {
      double ox = 0, oy = 0;
      box->offsetInOwner(ox, oy);
      boxX = x - ox;
      boxY = y - oy;
      return box;
    }
  }
  return nullptr;
}

Gtk::SizeRequestMode MarkdownDocument::get_request_mode_vfunc() const {
  return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void MarkdownDocument::get_preferred_width_vfunc(int& minimum, int& natural) const {
  natural = static_cast<int>(std::ceil(const_cast<MarkdownDocument*>(this)->naturalWidth()));
  minimum = std::min(natural, 64);
}

void MarkdownDocument::get_preferred_height_for_width_vfunc(int width, int& minimum,
                                                            int& natural) const {
  auto* self = const_cast<MarkdownDocument*>(this);
  self->layoutNeeded(width);
  minimum = natural = static_cast<int>(std::ceil(totalHeight_));
}

void MarkdownDocument::get_preferred_height_vfunc(int& minimum, int& natural) const {
  // Asked without a width (as a viewport does for its own size, before it gives its child a
  // width): the height at the width last laid out, or before any a rough guess. Laying the
  // whole document out at some other width here would cost a second layout.
  if (layoutWidth_ >= 0) {
    const_cast<MarkdownDocument*>(this)->layoutAt(layoutWidth_);
    minimum = natural = static_cast<int>(std::ceil(totalHeight_));
    return;
  }
  minimum = natural = static_cast<int>(blocks_.size() * 40 + plain_.size() / 4);
}

void MarkdownDocument::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void MarkdownDocument::on_size_allocate(Gtk::Allocation& allocation) {
  allocateOwnWindow(*this, window_, allocation);
  const double height = totalHeight_;
  layoutNeeded(allocation.get_width());
  // Text revealed in this allocation made the document taller or shorter.
  if (totalHeight_ != height) queue_resize_no_redraw();
  allocateHosted();
  scheduleNeededWidgets();
  // What changed is drawn again from the first block that changed down.
  if (staleFrom_ < allocation.get_height()) {
    const int top = static_cast<int>(std::floor(staleFrom_));
    queue_draw_area(0, top, allocation.get_width(), allocation.get_height() - top);
  }
  staleFrom_ = std::numeric_limits<double>::infinity();
}

void MarkdownDocument::allocateHosted() {
  if (prototype_) {
    // Never shown, but a child that is visible is given its room.
    int minimum = 0, natural = 0, width = get_allocated_width();
    prototype_->widget->get_preferred_width(minimum, natural);
    prototype_->widget->get_preferred_height_for_width(std::max(minimum, width), minimum, natural);
    Gtk::Allocation area(0, 0, std::max(minimum, width), natural);
    prototype_->widget->size_allocate(area);
  }
  for (Hosted& h : hosted_) {
    double x = 0, y = 0;
    h.box->offsetInOwner(x, y);
    int minimum = 0, natural = 0;
    h.widget->get_preferred_width(minimum, natural);
    const int width = std::max(minimum, static_cast<int>(h.box->width()));
    h.widget->get_preferred_height_for_width(width, minimum, natural);
    Gtk::Allocation area(static_cast<int>(x), static_cast<int>(y), width,
                         static_cast<int>(h.box->height()));
    h.widget->size_allocate(area);
  }
}

void MarkdownDocument::on_realize() {
  window_ = realizeOwnWindow(*this, Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK |
                                        Gdk::POINTER_MOTION_MASK | Gdk::KEY_PRESS_MASK);
  // Laid out before it had a place on screen: the text near the view is laid out now.
  if (!estimated_.empty()) queue_resize_no_redraw();
}

void MarkdownDocument::on_unrealize() {
  // The widget's own unrealize unregisters and destroys the window.
  window_.reset();
  Gtk::Container::on_unrealize();
}

bool MarkdownDocument::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cr->get_clip_extents(x1, y1, x2, y2);
  for (size_t i = blockAtOrBelow(y1); i < blocks_.size() && blocks_[i].top < y2; ++i) {
    LayoutBox& root = *blocks_[i].root;
    cr->save();
    cr->translate(root.x(), root.y());
    root.draw(cr);
    cr->restore();
  }
  for (Hosted& h : hosted_) {
    double x = 0, y = 0;
    h.box->offsetInOwner(x, y);
    if (meetsClip(cr, x, y, h.box->width(), h.box->height())) propagate_draw(*h.widget, cr);
  }
  return true;
}

void MarkdownDocument::on_style_updated() {
  Gtk::Container::on_style_updated();
  // Colours are read as the boxes draw; only a new font means measuring again.
  const Pango::FontDescription font = get_pango_context()->get_font_description();
  if (font.to_string() == font_) {
    queue_draw();
    return;
  }
  font_ = font.to_string();
  staleFrom_ = 0;
  if (prototype_) {
    dropPrototype();
    makePrototype();
  }
  for (Block& b : blocks_) {
    b.root->styleChanged();
    b.natural = -1;
  }
  firstStale_ = 0;
  natural_ = -1;
  queue_resize();
}

bool MarkdownDocument::on_button_press_event(GdkEventButton* event) {
  return pointer_.press(event);
}
bool MarkdownDocument::on_button_release_event(GdkEventButton* event) {
  return pointer_.release(event);
}
bool MarkdownDocument::on_motion_notify_event(GdkEventMotion* event) {
  return pointer_.motion(event);
}
bool MarkdownDocument::on_key_press_event(GdkEventKey* event) {
  return pointer_.key(event);
}

void MarkdownDocument::forall_vfunc(gboolean includeInternals, GtkCallback callback,
                                    gpointer data) {
  // The callback may remove the child (as a destroy does): walk a copy.
  std::vector<GtkWidget*> children;
  children.reserve(hosted_.size() + 1);
  for (const Hosted& h : hosted_) children.push_back(h.raw);
  if (prototype_ && includeInternals) children.push_back(prototype_->raw);
  for (GtkWidget* child : children) callback(child, data);
}

void MarkdownDocument::on_add(Gtk::Widget*) {
  g_warning("MarkdownDocument places its own children; add() does nothing");
}

void MarkdownDocument::on_remove(Gtk::Widget* child) {
  if (!child) return;
  GtkWidget* raw = child->gobj();
  if (prototype_ && raw == prototype_->raw) {
    Hosted gone = *prototype_;
    prototype_.reset();
    release(gone, false);
    return;
  }
  auto found =
      std::find_if(hosted_.begin(), hosted_.end(), [&](const Hosted& h) { return h.raw == raw; });
  if (found == hosted_.end()) return;
  Hosted gone = *found;
  hosted_.erase(found);
  release(gone, false);
  if (auto* holder = dynamic_cast<WidgetBox*>(gone.box)) holder->forgetWidget();
}

}  // namespace corvelo::markdown
