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

// Adds the outlines of the box's glyphs, rules and strokes to the current path; the parts with
// colours of their own are left for later.
void appendShapes(cairo_t* cr, const Box& box, double x, double y, std::vector<Deferred>& later) {
  switch (box.kind) {
    case Box::Kind::Group:
      for (const Box::Child& child : box.children) {
        double cx = x + child.x, cy = y + child.y;
        if (ownColours(child.box)) {
          later.push_back({&child.box, cx, cy});
        } else {
          appendShapes(cr, child.box, cx, cy, later);
        }
      }
      return;
    case Box::Kind::Rule:
      cairo_rectangle(cr, x, y - box.height, box.width, box.height + box.depth);
      return;
    case Box::Kind::Line: {
      // The stroke as a filled parallelogram, so it joins the one fill of the rest.
      double length = std::hypot(box.lineDx, box.lineDy);
      if (length <= 0) return;
      double nx = -box.lineDy / length * box.size / 2, ny = box.lineDx / length * box.size / 2;
      cairo_move_to(cr, x + nx, y + ny);
      cairo_line_to(cr, x + box.lineDx + nx, y + box.lineDy + ny);
      cairo_line_to(cr, x + box.lineDx - nx, y + box.lineDy - ny);
      cairo_line_to(cr, x - nx, y - ny);
      cairo_close_path(cr);
      return;
    }
    case Box::Kind::Text:
      return;
    case Box::Kind::Glyph: {
      MathFont& font = MathFont::instance();
      double scale = box.size / font.unitsPerEm();
      cairo_save(cr);
      cairo_translate(cr, x, y);
      cairo_scale(cr, scale, -scale);
      cairo_append_path(cr, font.outline(box.glyph));
      cairo_restore(cr);
      return;
    }
  }
}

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
  // One fill for all the glyphs and rules: each fill is a round of its own through the
  // rasteriser (and on X a request of its own), and a document draws many formulas again at
  // every frame of an answer that streams. They are one colour, so their union is the same
  // picture.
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
  cairo_new_path(cr);
  appendShapes(cr, box, x, y, later);
  cairo_fill(cr);
  drawTexts(cr, box, x, y);
  // After the background above, and in this box's colour unless they have their own.
  for (const Deferred& part : later) drawBox(cr, *part.box, part.x, part.y);
  cairo_restore(cr);
}

}  // namespace corvelo::math
