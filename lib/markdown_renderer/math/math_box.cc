#include "lib/markdown_renderer/math/math_box.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "lib/markdown_renderer/math/math_font.h"

namespace corvelo::math {

namespace {

// What a box may ink, left and right of its origin: with a background, its whole width too.
std::pair<double, double> inkRange(const Box& box) {
  if (box.extra && box.extra->background)
    return {std::min(box.inkLeft, 0.0), std::max(box.inkRight, box.width)};
  return {box.inkLeft, box.inkRight};
}

const Box::Extra kNoExtras;

}  // namespace

void Box::place(Box child, double x, double shiftDown) {
  height = std::max(height, child.height - shiftDown);
  depth = std::max(depth, child.depth + shiftDown);
  width = std::max(width, x + child.width);
  auto [left, right] = inkRange(child);
  left += x;
  right += x;
  if (!children.empty()) {
    const Child& last = children.back();
    const auto [lastLeft, lastRight] = inkRange(last.box);
    childrenInOrder = childrenInOrder && left >= last.x + lastLeft && right >= last.x + lastRight;
  }
  inkLeft = std::min(inkLeft, left);
  inkRight = std::max(inkRight, right);
  children.push_back(Child{x, shiftDown, std::move(child)});
}

const Box::Extra& Box::extras() const {
  return extra ? *extra : kNoExtras;
}

Box::Extra& Box::editExtras() {
  auto copy = std::make_shared<Extra>(extras());
  Extra& fields = *copy;
  extra = std::move(copy);
  return fields;
}

Box glyphBox(unsigned glyph, double sizePx) {
  const MathFont& font = MathFont::instance();
  GlyphMetrics m = font.metrics(glyph);
  double scale = sizePx / font.unitsPerEm();
  Box box;
  box.kind = Box::Kind::Glyph;
  box.glyph = glyph;
  box.size = sizePx;
  box.width = m.advance * scale;
  box.height = m.ascent * scale;
  box.depth = m.descent * scale;
  box.italic = m.italic * scale;
  box.topAccent = m.topAccent * scale;
  box.inkLeft = m.inkLeft * scale;
  box.inkRight = m.inkRight * scale;
  return box;
}

Box ruleBox(double width, double thickness) {
  Box box;
  box.kind = Box::Kind::Rule;
  box.width = width;
  box.height = thickness;
  box.inkRight = width;
  return box;
}

Box kernBox(double width) {
  Box box;
  box.width = width;
  return box;
}

Box lineBox(double dx, double dy, double thickness) {
  Box box;
  box.kind = Box::Kind::Line;
  Box::Extra& stroke = box.editExtras();
  stroke.lineDx = dx;
  stroke.lineDy = dy;
  box.size = thickness;
  box.width = std::max(0.0, dx);
  box.height = std::max(0.0, -dy);
  box.depth = std::max(0.0, dy);
  box.inkLeft = std::min(0.0, dx) - thickness / 2;
  box.inkRight = std::max(0.0, dx) + thickness / 2;
  return box;
}

Box emptyBox(double width, double height, double depth) {
  Box box;
  box.width = width;
  box.height = height;
  box.depth = depth;
  return box;
}

Box tinted(Box box, Rgba color) {
  Box wrapper;
  wrapper.italic = box.italic;
  wrapper.topAccent = box.topAccent;
  wrapper.editExtras().color = color;
  double width = box.width;
  wrapper.place(std::move(box), 0, 0);
  wrapper.width = width;
  return wrapper;
}

void HorizontalList::add(Box box, double shiftDown) {
  double width = box.width;
  lastItalic_ = box.italic;
  box_.place(std::move(box), x_, shiftDown);
  x_ += width;
}

Box HorizontalList::finish() {
  box_.width = x_;
  box_.italic = lastItalic_;
  box_.topAccent = x_ / 2;
  // A single child keeps its accent attachment, so \hat{x} centres on the letter's own point.
  if (box_.children.size() == 1 && box_.children[0].x == 0) {
    box_.topAccent = box_.children[0].box.topAccent;
  }
  return std::move(box_);
}

namespace {

// A part drawn after the shapes: a run of text, or a part in a colour of its own.
struct Deferred {
  const Box* box;
  double x, y;
};

bool ownColours(const Box& box) {
  return box.extra && (box.extra->color || box.extra->background);
}

// Fills the outlines of a box's glyphs, rules and strokes a few at a time. Cairo's rasteriser
// works through every edge of a path on every row it covers, so one path for a whole formula
// costs its length squared; a piece of nearby shapes costs its own size. Only what reaches
// into the clip is visited: a long formula of which a window shows a part costs that part.
class ShapeFill {
 public:
  explicit ShapeFill(cairo_t* cr) : cr_(cr) {
    cairo_clip_extents(cr, &left_, &top_, &right_, &bottom_);
    // A pixel more on each side for the antialiased edges of what ends just outside.
    left_ -= 1;
    top_ -= 1;
    right_ += 1;
    bottom_ += 1;
    cairo_new_path(cr);
  }
  ~ShapeFill() { flush(); }

  // Adds the shapes of `box`; texts and the parts with colours of their own are left for
  // later.
  void add(const Box& box, double x, double y, std::vector<Deferred>& texts,
           std::vector<Deferred>& colouredParts) {
    switch (box.kind) {
      case Box::Kind::Group:
        forEachChildInView(box, x, [&](const Box::Child& child) {
          double cx = x + child.x, cy = y + child.y;
          if (ownColours(child.box)) {
            colouredParts.push_back({&child.box, cx, cy});
          } else {
            add(child.box, cx, cy, texts, colouredParts);
          }
        });
        return;
      case Box::Kind::Rule:
        if (!visible(x, y - box.height, x + box.width, y + box.depth, 0)) return;
        cairo_rectangle(cr_, x, y - box.height, box.width, box.height + box.depth);
        break;
      case Box::Kind::Line: {
        // The stroke as a filled parallelogram, so it joins the fill of the rest.
        const Box::Extra& stroke = box.extras();
        double length = std::hypot(stroke.lineDx, stroke.lineDy);
        if (length <= 0) return;
        if (!visible(std::min(x, x + stroke.lineDx), std::min(y, y + stroke.lineDy),
                     std::max(x, x + stroke.lineDx), std::max(y, y + stroke.lineDy), box.size))
          return;
        double nx = -stroke.lineDy / length * box.size / 2;
        double ny = stroke.lineDx / length * box.size / 2;
        cairo_move_to(cr_, x + nx, y + ny);
        cairo_line_to(cr_, x + stroke.lineDx + nx, y + stroke.lineDy + ny);
        cairo_line_to(cr_, x + stroke.lineDx - nx, y + stroke.lineDy - ny);
        cairo_line_to(cr_, x - nx, y - ny);
        cairo_close_path(cr_);
        break;
      }
      case Box::Kind::Text:
        texts.push_back({&box, x, y});
        return;
      case Box::Kind::Glyph: {
        if (!visible(x + box.inkLeft, y - box.height, x + box.inkRight, y + box.depth, 0)) return;
        MathFont& font = MathFont::instance();
        double scale = box.size / font.unitsPerEm();
        cairo_save(cr_);
        cairo_translate(cr_, x, y);
        cairo_scale(cr_, scale, -scale);
        cairo_append_path(cr_, font.outline(box.glyph));
        cairo_restore(cr_);
        break;
      }
    }
    if (++shapes_ == kShapesPerFill) flush();
  }

 private:
  // Enough shapes per fill that a formula costs few rounds through the rasteriser (on X each
  // is a request), few enough that each round stays small.
  static constexpr int kShapesPerFill = 48;

  bool visible(double x0, double y0, double x1, double y1, double margin) const {
    return x1 + margin >= left_ && x0 - margin <= right_ && y1 + margin >= top_ &&
           y0 - margin <= bottom_;
  }

  // Calls `visit` with the children of `group` (its origin at x) whose ink reaches into the
  // clip's width. Children in ink order are found by bisection and left at the first one past
  // the clip.
  template <class Visit>
  void forEachChildInView(const Box& group, double x, Visit&& visit) const {
    const auto& children = group.children;
    auto child = children.begin();
    if (group.childrenInOrder) {
      child = std::partition_point(children.begin(), children.end(), [&](const Box::Child& c) {
        return x + c.x + inkRange(c.box).second < left_;
      });
    }
    for (; child != children.end(); ++child) {
      const auto [inkLeft, inkRight] = inkRange(child->box);
      if (x + child->x + inkLeft > right_) {
        if (group.childrenInOrder) return;
        continue;
      }
      if (x + child->x + inkRight < left_) continue;
      visit(*child);
    }
  }

  void flush() {
    if (shapes_ == 0) return;
    cairo_fill(cr_);
    shapes_ = 0;
  }

  cairo_t* cr_;
  double left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
  int shapes_ = 0;
};

}  // namespace

void drawBox(cairo_t* cr, const Box& box, double x, double y) {
  cairo_save(cr);
  const Box::Extra& paint = box.extras();
  if (paint.background) {
    const Rgba& fill = *paint.background;
    cairo_save(cr);
    cairo_set_source_rgba(cr, fill.r, fill.g, fill.b, fill.a);
    cairo_rectangle(cr, x, y - box.height, box.width, box.height + box.depth);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  if (paint.color) {
    const Rgba& ink = *paint.color;
    cairo_set_source_rgba(cr, ink.r, ink.g, ink.b, ink.a);
  }
  std::vector<Deferred> texts, colouredParts;
  ShapeFill(cr).add(box, x, y, texts, colouredParts);
  for (const Deferred& text : texts) {
    const Box::Extra& run = text.box->extras();
    cairo_move_to(cr, text.x, text.y - run.baseline);
    pango_cairo_show_layout(cr, run.layout.get());
  }
  // After the background above, and in this box's colour unless they have their own.
  for (const Deferred& part : colouredParts) drawBox(cr, *part.box, part.x, part.y);
  cairo_restore(cr);
}

}  // namespace corvelo::math
