#pragma once
// A TeX formula typeset with the Latin Modern Math font and drawn with Cairo.
// Layout runs on the main thread only (the font face and glyph outlines are cached there).

#include <cairo.h>

#include <memory>
#include <optional>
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
  // The number \tag gives the formula, "(1)", which a display shows at its right margin on
  // the formula's baseline; nothing without a \tag.
  std::optional<MathBox> tagBox() const;

  // Paints the formula with its left edge at x and its baseline at `baseline`, its ink in
  // the given colour where the formula names none.
  void draw(cairo_t* cr, double x, double baseline, double r, double g, double b, double a) const;
  void drawTag(cairo_t* cr, double x, double baseline, double r, double g, double b,
               double a) const;

 private:
  MathFormula(std::unique_ptr<Box> root, std::unique_ptr<Box> tag);
  std::unique_ptr<Box> root_;
  std::unique_ptr<Box> tag_;
};

}  // namespace corvelo::math
