#pragma once
// A TeX formula typeset with the Latin Modern Math font and drawn with Cairo.
// Layout runs on the main thread only (the font face and glyph outlines are cached there).

#include <cairo.h>

#include <memory>
#include <string>
#include <string_view>

namespace corvelo::math {

struct Box;

// Size of a typeset formula in logical pixels; the baseline is at 0, ascent above it,
// descent below it.
struct MathBox {
  double width = 0;
  double ascent = 0;
  double descent = 0;
};

class MathFormula {
 public:
  // Typesets `tex` in display style when `display` is true, in text style otherwise, at
  // `fontSizePx` pixels to the em. Answers nullptr and sets *error (when error is not null)
  // when the source uses an unknown command or is malformed.
  static std::unique_ptr<MathFormula> layout(std::string_view tex, bool display, double fontSizePx,
                                             std::string* error);

  ~MathFormula();
  MathFormula(const MathFormula&) = delete;
  MathFormula& operator=(const MathFormula&) = delete;

  MathBox box() const;

  // Paints the formula with its left edge at x and its baseline at `baseline`, all ink in
  // the given colour.
  void draw(cairo_t* cr, double x, double baseline, double r, double g, double b, double a) const;

 private:
  explicit MathFormula(std::unique_ptr<Box> root);
  std::unique_ptr<Box> root_;
};

}  // namespace corvelo::math
