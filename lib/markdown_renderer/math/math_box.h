#pragma once
// Typeset boxes in pixels: a glyph, a rule, a stroke, a run of text, or a group of boxes placed
// at offsets. Height is above the baseline, depth below it.

#include <cairo.h>
#include <pango/pango.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "lib/markdown_renderer/math/math_color.h"

namespace corvelo::math {

struct Box {
  enum class Kind : std::uint8_t { Group, Glyph, Rule, Line, Text };
  struct Child;
  struct Extra;

  Kind kind = Kind::Group;
  // Group: the children's ink ranges (below) start and end in the order of the children, so
  // a draw finds the ones in view by bisection instead of visiting every one.
  bool childrenInOrder = true;
  unsigned glyph = 0;  // Glyph: the glyph id; its size in pixels per em is `size`
  double width = 0;
  double height = 0;
  double depth = 0;
  double italic = 0;     // italic correction after the box (a glyph's, or its last glyph's)
  double topAccent = 0;  // x where an accent centres over this box
  double size = 0;       // Glyph: pixels per em; Line: the stroke's thickness
  // Where the box's ink may reach, left and right of its origin: a group's covers all its
  // children, which the extents do not (a lap, a negative kern, an italic overhang).
  double inkLeft = 0, inkRight = 0;
  std::vector<Child> children;  // Group
  // What only text, strokes and coloured boxes need, kept out of the many glyph boxes.
  std::shared_ptr<const Extra> extra;

  // Adds `child` with its left edge at x and its baseline `shiftDown` below this one's,
  // growing the extents to hold it.
  void place(Box child, double x, double shiftDown);
  const Extra& extras() const;
  // The extra fields for changing; shared ones are copied first.
  Extra& editExtras();
};

struct Box::Extra {
  std::shared_ptr<PangoLayout> layout;  // Text: the layout and its baseline from the top
  double baseline = 0;
  // Line: a stroke of `size` thickness from the box's origin to (lineDx, lineDy), y down.
  double lineDx = 0, lineDy = 0;
  // Ink in a colour of its own, and a filled background, over the box's whole extent.
  std::optional<Rgba> color;
  std::optional<Rgba> background;
};

struct Box::Child {
  double x;
  double y;  // baseline offset, positive down
  Box box;
};

Box glyphBox(unsigned glyph, double sizePx);
Box ruleBox(double width, double thickness);
Box kernBox(double width);
Box lineBox(double dx, double dy, double thickness);
// A box of the given extents that draws nothing.
Box emptyBox(double width, double height, double depth);
// The box inked in `color`.
Box tinted(Box box, Rgba color);

// Lays boxes out left to right on one baseline.
class HorizontalList {
 public:
  // Room for `count` boxes, so a long list is not moved as it grows.
  void reserve(std::size_t count) { box_.children.reserve(count); }
  void add(Box box, double shiftDown = 0);
  void kern(double width) { x_ += width; }
  double width() const { return x_; }
  Box finish();

 private:
  Box box_;
  double x_ = 0;
  double lastItalic_ = 0;
};

// Paints a box with its left edge at x and its baseline at y in the current source colour,
// the parts with a colour of their own in theirs.
void drawBox(cairo_t* cr, const Box& box, double x, double y);

}  // namespace corvelo::math
