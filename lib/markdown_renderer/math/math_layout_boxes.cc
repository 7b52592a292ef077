// Frames and coloured boxes, cancelling strokes, phantoms.
#include <algorithm>

#include "lib/markdown_renderer/math/math_layout.h"

namespace corvelo::math {
namespace {

// TeX's \fboxsep: 3 pt at 10 pt between a frame and what it holds, in scripts too.
constexpr double kFrameSepEm = 0.3;
// How far a cancelling stroke reaches past the top and bottom of what it strikes.
constexpr double kCancelOverhangEm = 0.1;

}  // namespace

Box Layouter::layoutFramed(const Framed& framed, Style style) {
  Box body = layoutList(framed.body, style);
  double rule = framed.rule ? ruleThickness() : 0;
  double inset = kFrameSepEm * basePx_ + rule;
  Box box;
  if (framed.background) box.editExtras().background = framed.background;
  box.width = body.width + 2 * inset;
  box.height = body.height + inset;
  box.depth = body.depth + inset;
  box.topAccent = inset + body.topAccent;
  box.place(std::move(body), inset, 0);
  if (!framed.rule) return box;
  // Four rules on the box's edges; a frame of its own colour is one group tinted.
  Box frame;
  double total = box.height + box.depth;
  frame.place(ruleBox(box.width, rule), 0, -(box.height - rule));
  frame.place(ruleBox(box.width, rule), 0, box.depth);
  frame.place(ruleBox(rule, total), 0, box.depth);
  frame.place(ruleBox(rule, total), box.width - rule, box.depth);
  double width = box.width;
  box.place(framed.ruleColor ? tinted(std::move(frame), *framed.ruleColor) : std::move(frame), 0,
            0);
  box.width = width;
  return box;
}

Box Layouter::layoutCancel(const Cancel& cancel, Style style) {
  Box body = layoutList(cancel.body, style);
  double overhang = kCancelOverhangEm * em(style);
  double width = body.width;
  double top = body.height + overhang;
  double bottom = body.depth + overhang;
  Box box;
  box.italic = body.italic;
  box.topAccent = body.topAccent;
  box.place(std::move(body), 0, 0);
  double thickness = ruleThickness();
  // "/" from the bottom left corner up, "\" from the top left corner down.
  if (cancel.up) box.place(lineBox(width, -(top + bottom), thickness), 0, bottom);
  if (cancel.down) box.place(lineBox(width, top + bottom, thickness), 0, -top);
  // \sout strikes through at the axis.
  if (cancel.across) box.place(ruleBox(width, thickness), 0, -(axis(style) - thickness / 2));
  box.width = width;
  return box;
}

Box Layouter::layoutPhantom(const Phantom& phantom, Style style) {
  Box body = layoutList(phantom.body, style);
  double width = phantom.width ? body.width : 0;
  double height = phantom.height ? body.height : 0;
  double depth = phantom.depth ? body.depth : 0;
  if (!phantom.ink) return emptyBox(width, height, depth);
  Box box;
  double shift = phantom.inkShift * body.width;
  box.place(std::move(body), shift, 0);
  box.width = width;
  box.height = height;
  box.depth = depth;
  return box;
}

}  // namespace corvelo::math
