#include "lib/markdown_renderer/math/math_box.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "lib/markdown_renderer/math/math_font.h"

namespace corvelo::math {

void Box::place(Box child, double x, double shiftDown) {
  height = std::max(height, child.height - shiftDown);
  depth = std::max(depth, child.depth + shiftDown);
  width = std::max(width, x + child.width);
  children.push_back(Child{x, shiftDown, std::move(child)});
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
  return box;
}

Box ruleBox(double width, double thickness) {
  Box box;
  box.kind = Box::Kind::Rule;
  box.width = width;
  box.height = thickness;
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
  box.lineDx = dx;
  box.lineDy = dy;
  box.size = thickness;
  box.width = std::max(0.0, dx);
  box.height = std::max(0.0, -dy);
  box.depth = std::max(0.0, dy);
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
  wrapper.color = color;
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

// A part drawn after the rest, in a colour of its own.
struct Deferred {
  const Box* box;
  double x, y;
};

bool ownColours(const Box& box) {
  return box.color || box.background;
}

// Fills the outlines of a box's glyphs, rules and strokes a few at a time. Cairo's rasteriser
// works through every edge of a path on every row it covers, so one path for a whole formula
// costs its length squared; a piece of nearby shapes costs its own size. Shapes outside the
// clip are not added at all.
class ShapeFill {
 public:
  explicit ShapeFill(cairo_t* cr) : cr_(cr) {
    cairo_clip_extents(cr, &left_, &top_, &right_, &bottom_);
    cairo_new_path(cr);
  }
  ~ShapeFill() { flush(); }

  // Adds the shapes of `box`; the parts with colours of their own are left for later.
  void add(const Box& box, double x, double y, std::vector<Deferred>& later) {
    switch (box.kind) {
      case Box::Kind::Group:
        for (const Box::Child& child : box.children) {
          double cx = x + child.x, cy = y + child.y;
          if (ownColours(child.box)) {
            later.push_back({&child.box, cx, cy});
          } else {
            add(child.box, cx, cy, later);
          }
        }
        return;
      case Box::Kind::Rule:
        if (!visible(x, y - box.height, x + box.width, y + box.depth, 0)) return;
        cairo_rectangle(cr_, x, y - box.height, box.width, box.height + box.depth);
        break;
      case Box::Kind::Line: {
        // The stroke as a filled parallelogram, so it joins the fill of the rest.
        double length = std::hypot(box.lineDx, box.lineDy);
        if (length <= 0) return;
        if (!visible(std::min(x, x + box.lineDx), std::min(y, y + box.lineDy),
                     std::max(x, x + box.lineDx), std::max(y, y + box.lineDy), box.size))
          return;
        double nx = -box.lineDy / length * box.size / 2, ny = box.lineDx / length * box.size / 2;
        cairo_move_to(cr_, x + nx, y + ny);
        cairo_line_to(cr_, x + box.lineDx + nx, y + box.lineDy + ny);
        cairo_line_to(cr_, x + box.lineDx - nx, y + box.lineDy - ny);
        cairo_line_to(cr_, x - nx, y - ny);
        cairo_close_path(cr_);
        break;
      }
      case Box::Kind::Text:
        return;
      case Box::Kind::Glyph: {
        // Ink may reach past the advance and the extents (italics, accents): an em of margin.
        if (!visible(x, y - box.height, x + box.width, y + box.depth, box.size)) return;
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

  void flush() {
    if (shapes_ == 0) return;
    cairo_fill(cr_);
    shapes_ = 0;
  }

  cairo_t* cr_;
  double left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
  int shapes_ = 0;
};

void drawTexts(cairo_t* cr, const Box& box, double x, double y) {
  if (box.kind == Box::Kind::Group) {
    for (const Box::Child& child : box.children) {
      if (!ownColours(child.box)) drawTexts(cr, child.box, x + child.x, y + child.y);
    }
  } else if (box.kind == Box::Kind::Text) {
    cairo_move_to(cr, x, y - box.baseline);
    pango_cairo_show_layout(cr, box.layout.get());
  }
}

}  // namespace

void drawBox(cairo_t* cr, const Box& box, double x, double y) {
  cairo_save(cr);
  if (box.background) {
    const Rgba& fill = *box.background;
    cairo_save(cr);
    cairo_set_source_rgba(cr, fill.r, fill.g, fill.b, fill.a);
    cairo_rectangle(cr, x, y - box.height, box.width, box.height + box.depth);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  if (box.color) cairo_set_source_rgba(cr, box.color->r, box.color->g, box.color->b, box.color->a);
  std::vector<Deferred> later;
  ShapeFill(cr).add(box, x, y, later);
  drawTexts(cr, box, x, y);
  // After the background above, and in this box's colour unless they have their own.
  for (const Deferred& part : later) drawBox(cr, *part.box, part.x, part.y);
  cairo_restore(cr);
}

}  // namespace corvelo::math
