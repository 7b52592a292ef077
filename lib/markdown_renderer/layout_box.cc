/*
 * Lays out and paints trees of boxes that need no widgets. layout caches a height per width and
 * calls doLayout only on a miss. invalidate clears that cache up to the root, whose onInvalidated
 * tells the owner; styleChanged clears it down the tree. Containers own and place their children,
 * and drawChild translates to each child's place after a clip test, so every box paints at its
 * origin.
 */
#include "lib/markdown_renderer/layout_box.h"

#include <algorithm>

#include "lib/markdown_renderer/view_context.h"

namespace corvelo::markdown {

double LayoutBox::layout(double width) {
  // A negative width counts as zero, so it hits the same cache entry as zero.
  width = std::max(0.0, width);
  // Only the last width is kept: alternating between two widths lays out every time.
  if (valid_ && width == width_) return height_;
  height_ = doLayout(width);
  width_ = width;
  valid_ = true;
  return height_;
}

void LayoutBox::offsetInOwner(double& x, double& y) const {
  x = 0;
  y = 0;
  // The root's own place, set by setRootPosition, is included in the sum.
  for (const LayoutBox* box = this; box; box = box->parent_) {
    x += box->x_;
    y += box->y_;
  }
}

void LayoutBox::invalidate() {
  LayoutBox* box = this;
  for (;;) {
    box->valid_ = false;
    if (!box->parent_) break;
    box = box->parent_;
  }
  // Only the root's callback is called; callbacks set on inner boxes are not reached from here.
  if (box->onInvalidated) box->onInvalidated();
}

void LayoutBox::styleChanged() {
  doStyleChanged();
  valid_ = false;
  // Clears the caches top down; unlike invalidate it leaves the parent alone.
  forEachChild([](LayoutBox& child) { child.styleChanged(); });
}

TextBox* LayoutBox::textBoxAt(double, double) { return nullptr; }

void LayoutBox::drawChild(LayoutBox& child, const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!meetsClip(cr, child.x_, child.y_, child.width_, child.height_)) return;
  cr->save();
  cr->translate(child.x_, child.y_);
  child.draw(cr);
  cr->restore();
}

bool meetsClip(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double width,
               double height) {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cr->get_clip_extents(x1, y1, x2, y2);
  // The comparisons are strict: a rectangle that only touches the clip's edge does not meet it.
  return y < y2 && y + height > y1 && x < x2 && x + width > x1;
}

void setInkOr(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr,
              std::optional<Argb> colour) {
  if (colour) {
    setSourceArgb(cr, *colour);
    return;
  }
  const Gdk::RGBA ink = widget.get_style_context()->get_color(widget.get_state_flags());
  cr->set_source_rgba(ink.get_red(), ink.get_green(), ink.get_blue(), ink.get_alpha());
}

// ---- ContainerBox

LayoutBox& ContainerBox::add(std::unique_ptr<LayoutBox> child) {
  // The parent is set before ownership moves. The returned reference stays valid, since the vector
  // only moves the pointers.
  adopt(*child);
  children_.push_back(std::move(child));
  return *children_.back();
}

double ContainerBox::naturalWidth() {
  double widest = 0;
  for (auto& box : children_)
    widest = std::max(widest, box->naturalWidth() + box->margin.left + box->margin.right);
  return widest;
}

void ContainerBox::draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  for (auto& box : children_) drawChild(*box, cr);
}

void ContainerBox::forEachChild(const std::function<void(LayoutBox&)>& visit) {
  for (auto& box : children_) visit(*box);
}

TextBox* ContainerBox::textBoxAt(double x, double y) {
  TextBox* found = nullptr;
  for (auto& box : children_) {
    // The last child that starts above and left of the point wins, so a point in a gap finds the
    // text above it.
    if (box->y() - box->margin.top > y) break;  // children lie in order from the top
    if (box->x() - box->margin.left > x) continue;
    if (TextBox* inside = box->textBoxAt(x - box->x(), y - box->y())) found = inside;
  }
  return found;
}

// ---- StackBox

double StackBox::doLayout(double width) {
  // For children 10 and 20 high with margins of 4 above and below, this returns 4 + 10 + 4 + 4 +
  // 20 + 4 = 46.
  double y = 0;
  for (auto& child : children_) {
    LayoutBox& box = *child;
    y += box.margin.top;
    const double height = box.layout(std::max(0.0, width - box.margin.left - box.margin.right));
    place(box, box.margin.left, y);
    y += height + box.margin.bottom;
  }
  return y;
}

void StackBox::draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cr->get_clip_extents(x1, y1, x2, y2);
  // Children lie in order from the top: find the first one that reaches into the clip.
  auto first = std::partition_point(children_.begin(), children_.end(), [&](const auto& box) {
    return box->y() + box->height() <= y1;
  });
  for (auto it = first; it != children_.end() && (*it)->y() < y2; ++it) drawChild(**it, cr);
}

// ---- RowBox

RowBox::RowBox(std::unique_ptr<LayoutBox> lead, double leadWidth,
               std::unique_ptr<LayoutBox> content, bool stretchLead)
    : lead_(add(std::move(lead))), content_(add(std::move(content))), leadWidth_(leadWidth),
      stretchLead_(stretchLead) {}

double RowBox::naturalWidth() {
  return leadWidth_ + content_.naturalWidth() + content_.margin.left + content_.margin.right;
}

double RowBox::doLayout(double width) {
  const double leadHeight = lead_.layout(leadWidth_);
  place(lead_, 0, 0);
  const Insets& m = content_.margin;
  // For a width of 300, a lead 32 wide and no margins, the content is laid out 268 wide.
  const double contentHeight = content_.layout(std::max(0.0, width - leadWidth_ - m.left - m.right));
  place(content_, leadWidth_ + m.left, m.top);
  // A stretched lead's own height is ignored; the lead is then made as tall as the row.
  const double height = std::max(stretchLead_ ? 0.0 : leadHeight, contentHeight + m.top + m.bottom);
  if (stretchLead_) stretch(lead_, height);
  return height;
}

TextBox* RowBox::textBoxAt(double x, double y) {
  return content_.textBoxAt(x - content_.x(), y - content_.y());
}

// ---- PaintBox

double PaintBox::doLayout(double) { return fixedHeight_; }

void PaintBox::draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  cr->begin_new_path();  // the context is shared: nothing drawn before joins this shape
  const double w = fixedWidth_ < 0 ? width() : fixedWidth_;
  paint_(cr, w, height(), owner_);
}

}  // namespace corvelo::markdown
