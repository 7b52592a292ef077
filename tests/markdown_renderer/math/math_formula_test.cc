/*
 * Tests MathFormula::layout and draw from the outside. Every formula in one list must produce a
 * box of positive size in both display and text style, and every source in another list must fail
 * with a non-empty error. Targeted cases compare the boxes of related formulas to pin down
 * fraction, script, radical, operator, matrix, spacing and delimiter geometry. Box comparisons run
 * at 20 pixels to the em. The drawing tests render at 40 into a transparent cairo image and
 * inspect the pixels for colour, for staying inside the box and for the height of a stretched
 * parenthesis.
 */
#include "lib/markdown_renderer/math/math_formula.h"

#include "lib/markdown_renderer/math/math_symbols.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace corvelo::math {
namespace {

// Em size in pixels for every box comparison; the spacing checks derive mu from it as kSize / 18.
constexpr double kSize = 20;

// Records a test failure with the parser's message when a formula is rejected, then returns an
// empty MathBox so the caller's comparisons still run instead of dereferencing null.
MathBox boxOf(const std::string& tex, bool display = true) {
  std::string error;
  auto formula = MathFormula::layout(tex, display, kSize, &error);
  EXPECT_NE(formula, nullptr) << tex << ": " << error;
  return formula ? formula->box() : MathBox{};
}

// Full vertical extent, used where a construct may grow both above and below the baseline.
double totalHeight(const MathBox& box) {
  return box.ascent + box.descent;
}

// Formulas of the kinds chat answers hold; each must typeset in both styles.
constexpr const char* kValidFormulas[] = {

    "x",
    "a+b=c",
    "-x",
    "E = mc^2",
    "x_i^2",
    "x^{2n}_{i,j}",
    "f'(x)",
    "f''",
    "\\frac{a}{b}",
    "\\dfrac{1}{2} + \\tfrac{1}{2}",
    "\\frac{\\frac{a}{b}}{\\frac{c}{d}}",
    "\\frac12",
    "\\binom{n}{k}",
    "\\sqrt{x}",
    "\\sqrt[3]{x+1}",
    "\\sqrt{\\frac{a}{b}}",
    "\\alpha\\beta\\gamma\\Gamma\\Omega\\varepsilon\\varphi",
    "\\sum_{i=1}^{n} i",
    "\\prod_{k} a_k",
    "\\int_0^\\infty e^{-x}\\,dx",
    "\\oint_C f",
    "\\iint_D",
    "\\lim_{x \\to 0} \\frac{\\sin x}{x}",
    "\\max_{i} a_i",
    "\\left( \\frac{a}{b} \\right)",
    "\\left[ x \\right]",
    "\\left\\{ x \\middle| x > 0 \\right\\}",
    "\\left. \\frac{df}{dx} \\right|_{x=0}",
    "\\left\\langle u, v \\right\\rangle",
    "\\left\\lfloor x \\right\\rfloor",
    "\\bigl( x \\bigr) \\Bigg[",
    "\\begin{matrix} a & b \\\\ c & d \\end{matrix}",
    "\\begin{pmatrix} 1 & 0 \\\\ 0 & 1 \\end{pmatrix}",
    "\\begin{bmatrix} a \\\\ b \\\\ c \\end{bmatrix}",
    "\\begin{vmatrix} a & b \\\\ c & d \\end{vmatrix}",
    "\\begin{Vmatrix} x \\end{Vmatrix}",
    "\\begin{Bmatrix} x \\end{Bmatrix}",
    "f(x) = \\begin{cases} 1 & x > 0 \\\\ 0 & \\text{otherwise} \\end{cases}",
    "\\begin{aligned} a &= b + c \\\\ &= d \\end{aligned}",
    "\\begin{align} x &= 1 \\\\ y &= 2 \\end{align}",
    "\\begin{align*} x &= 1 \\end{align*}",
    "\\begin{array}{lcr} a & b & c \\end{array}",
    "\\text{if } x \\text{ is even}",
    "\\textbf{bold} \\textit{it}",
    "\\mathbb{R} \\mathbb{N} \\mathbb{Z}",
    "\\mathbf{v} \\mathrm{d}x \\mathcal{L} \\mathit{ab} \\mathfrak{g} \\mathsf{A} \\mathtt{x}",
    "\\boldsymbol{\\alpha}",
    "\\hat{x} \\bar{y} \\vec{v} \\dot{x} \\ddot{x} \\tilde{n} \\check{c} \\breve{a}",
    "\\widehat{xyz} \\widetilde{abc}",
    "\\overline{AB} \\underline{x}",
    "\\overbrace{a+b}^{n} \\underbrace{c+d}_{m}",
    "a\\,b\\:c\\;d\\!e\\quad f\\qquad g\\ h~i",
    "\\operatorname{rank} A",
    "\\operatorname*{argmax}_x f",
    "\\sin \\cos \\tan \\log \\ln \\exp \\det",
    "a \\leq b \\geq c \\neq d \\approx e \\equiv f",
    "A \\subseteq B \\cup C \\cap D",
    "x \\in \\mathbb{R}, y \\notin S",
    "p \\implies q \\iff r",
    "\\forall x \\exists y",
    "\\nabla \\cdot \\vec{E} = \\frac{\\rho}{\\varepsilon_0}",
    "\\partial_t u",
    "a \\times b \\div c \\pm d \\mp e \\cdot f",
    "\\infty \\emptyset \\hbar \\ell",
    "1, 2, \\ldots, n",
    "\\cdots \\vdots \\ddots",
    "\\displaystyle\\sum_{n} \\textstyle\\sum_n \\scriptstyle x",
    "{}^{14}C",
    "x^{y^{z}}",
    "e^{i\\pi} + 1 = 0",
    "\\sum\\limits_{i} \\int\\nolimits_a^b",
    "α + β ≤ γ",
    "\\{ a \\}",
    "% a comment\nx",
    "\\#\\$\\%\\&\\_",
    "a \\not= b \\not\\in C \\not\\subseteq D",
    "a \\equiv b \\pmod{n}",
    "a \\bmod b",
    "x \\mod 3",
    "\\overset{!}{=} \\underset{x}{\\arg} \\stackrel{\\text{def}}{=}"};

// The width ceiling of 200 em (4000 pixels) catches runaway layouts without tying the test to
// exact sizes.
TEST(MathFormulaTest, TypesetsEveryKindOfFormulaWithABox) {
  for (const char* tex : kValidFormulas) {
    for (bool display : {true, false}) {
      SCOPED_TRACE(std::string(tex) + (display ? " (display)" : " (text)"));
      std::string error;
      auto formula = MathFormula::layout(tex, display, kSize, &error);
      // ASSERT leaves the test at the first rejected formula, and the scoped trace names that
      // formula and its style.
      ASSERT_NE(formula, nullptr) << error;
      MathBox box = formula->box();
      EXPECT_GT(box.width, 0);
      EXPECT_GT(box.ascent + box.descent, 0);
      EXPECT_LT(box.width, 200 * kSize);
    }
  }
}

TEST(MathFormulaTest, EverySymbolCommandHasAGlyph) {
  // Each registered symbol command sits between two ordinary atoms, so a binary or relation
  // command is laid out with operands on both sides, as in real use.
  for (std::string_view name : symbolCommandNames()) {
    std::string error;
    std::string tex = "a \\" + std::string(name) + " b";
    EXPECT_NE(MathFormula::layout(tex, true, kSize, &error), nullptr) << tex << ": " << error;
  }
}

// Unknown commands and malformed sources: each must fail with a message, for the red fallback.
constexpr const char* kMalformedFormulas[] = {"\\foo",
                                              "x + \\unknowncommand",
                                              "{a",
                                              "a}",
                                              "\\frac{a}{b",
                                              "\\left( a",
                                              "a \\right)",
                                              "\\left( a \\middle",
                                              "\\left\\foo a \\right)",
                                              "a^",
                                              "x_",
                                              "x^a^b",
                                              "x_a_b",
                                              "x'^a^b",
                                              "\\frac{a}",
                                              "\\sqrt",
                                              "\\sqrt[3",
                                              "\\begin{pmatrix} a",
                                              "\\begin{foo} a \\end{foo}",
                                              "\\begin{pmatrix} a \\end{bmatrix}",
                                              "\\end{matrix}",
                                              "a & b",
                                              "a \\\\ b",
                                              "\\text{a",
                                              "\\text{\\alpha}",
                                              "\\limits",
                                              "x \\nolimits",
                                              "\\mathbb",
                                              "\\hat",
                                              "$",
                                              "#",
                                              "\\",
                                              "中",
                                              "\\begin{array}{x} a \\end{array}",
                                              "\\big",
                                              "\\left",
                                              "\\not",
                                              "\\not x",
                                              "\\pmod",
                                              "\\overset{a}"};

// Both conditions are checked because a caller needs the message as well as the null result.
TEST(MathFormulaTest, RejectsUnknownCommandsAndMalformedSources) {
  for (const char* tex : kMalformedFormulas) {
    std::string error;
    EXPECT_EQ(MathFormula::layout(tex, true, kSize, &error), nullptr) << tex;
    EXPECT_FALSE(error.empty()) << tex;
  }
}

// 5000 nested groups and 5000 chained \frac commands must each be refused with a null result,
// while 20 nested braces still lay out, so the accepted depth lies between those counts.
TEST(MathFormulaTest, RejectsNestingDeeperThanAnyFormula) {
  std::string deep = std::string(5000, '{') + "x" + std::string(5000, '}');
  std::string error;
  EXPECT_EQ(MathFormula::layout(deep, true, kSize, &error), nullptr);
  std::string fractions;
  for (int i = 0; i < 5000; ++i) fractions += "\\frac";
  EXPECT_EQ(MathFormula::layout(fractions + "12", true, kSize, &error), nullptr);
  EXPECT_NE(
      MathFormula::layout(std::string(20, '{') + "x" + std::string(20, '}'), true, kSize, &error),
      nullptr);
}

// Each part of a fraction is compared with the same letter set alone: the numerator must raise the
// ascent above that of a, the denominator must push the descent below that of b, and a fraction
// nested in the numerator must add height.
TEST(MathFormulaTest, FractionIsTallerThanItsParts) {
  MathBox fraction = boxOf("\\frac{a}{b}");
  EXPECT_GT(fraction.ascent, boxOf("a").ascent);
  EXPECT_GT(fraction.descent, boxOf("b").descent);
  EXPECT_GT(totalHeight(boxOf("\\frac{\\frac{a}{b}}{c}")), totalHeight(fraction));
  // Display style fractions are larger than text style ones.
  EXPECT_GT(totalHeight(boxOf("\\dfrac{a}{b}", false)), totalHeight(boxOf("\\tfrac{a}{b}", false)));
  // With no style command, \frac follows the style passed to layout, so the display fraction must
  // outgrow the text one.
  EXPECT_GT(totalHeight(fraction), totalHeight(boxOf("\\frac{a}{b}", false)));
}

TEST(MathFormulaTest, ScriptsMoveOffTheBaseline) {
  MathBox base = boxOf("x");
  EXPECT_GT(boxOf("x_i").descent, base.descent);
  EXPECT_GT(boxOf("x^2").ascent, base.ascent);
  EXPECT_GT(boxOf("x_i").width, base.width);
  // With both scripts the subscript drops further to keep clear of the superscript.
  EXPECT_GE(boxOf("x_i^2").descent, boxOf("x_i").descent);
  // Scripts are smaller than the base.
  EXPECT_LT(boxOf("{}^{M}").ascent - boxOf("{}^{}").ascent + boxOf("M").ascent,
            2 * boxOf("M").ascent);
  // The width a superscript adds must be less than that of a full-size M, which holds only if the
  // script is set smaller.
  EXPECT_LT(boxOf("x^M").width - base.width, boxOf("M").width);
}

TEST(MathFormulaTest, RadicalIsWiderAndTallerThanItsRadicand) {
  MathBox radicand = boxOf("x+y");
  MathBox root = boxOf("\\sqrt{x+y}");
  EXPECT_GT(root.width, radicand.width);
  EXPECT_GT(root.ascent, radicand.ascent);
  // A one-digit degree tucks into the surd's kern; a longer one widens the radical.
  EXPECT_GE(boxOf("\\sqrt[3]{x+y}").width, root.width);
  EXPECT_GT(boxOf("\\sqrt[n+1]{x+y}").width, root.width);
  // A radical around a fraction must be taller than the bare fraction, so the sign grows with its
  // radicand.
  EXPECT_GT(totalHeight(boxOf("\\sqrt{\\frac{a}{b}}")), totalHeight(boxOf("\\frac{a}{b}")));
}

// Display style must enlarge both the summation and the integral sign compared with text style.
TEST(MathFormulaTest, DisplayOperatorsAreLargerAndCarryLimits) {
  EXPECT_GT(totalHeight(boxOf("\\sum", true)), totalHeight(boxOf("\\sum", false)));
  EXPECT_GT(totalHeight(boxOf("\\int", true)), totalHeight(boxOf("\\int", false)));
  // Limits above and below in display style; beside the sign in text style.
  MathBox displayLimits = boxOf("\\sum_{i=1}^{n}", true);
  MathBox textLimits = boxOf("\\sum_{i=1}^{n}", false);
  EXPECT_GT(displayLimits.ascent, boxOf("\\sum", true).ascent);
  EXPECT_GT(displayLimits.descent, boxOf("\\sum", true).descent);
  EXPECT_GT(textLimits.width, boxOf("\\sum", false).width);
  // Stacked limits keep the width close to the sign's own. Set beside the sign, they would make
  // the width at least the sign plus the lower limit; that limit is measured here at text size,
  // which bounds its smaller script copy from above.
  EXPECT_LT(displayLimits.width, boxOf("\\sum", true).width + boxOf("i=1", false).width);
  // \nolimits puts them beside even in display style.
  EXPECT_LT(totalHeight(boxOf("\\sum\\nolimits_{i=1}^{n}")), totalHeight(displayLimits));
}

// Rows must add height at a constant pitch: across one, two and three rows, the two increments
// must agree within 0.01 pixels.
TEST(MathFormulaTest, MatrixRowsStackAndColumnsLineUp) {
  double one = totalHeight(boxOf("\\begin{matrix} a \\end{matrix}"));
  double two = totalHeight(boxOf("\\begin{matrix} a \\\\ b \\end{matrix}"));
  double three = totalHeight(boxOf("\\begin{matrix} a \\\\ b \\\\ c \\end{matrix}"));
  EXPECT_GT(two, one);
  EXPECT_NEAR(three - two, two - one, 0.01);
  EXPECT_GT(boxOf("\\begin{matrix} a & b \\end{matrix}").width,
            boxOf("\\begin{matrix} a \\end{matrix}").width);
  // Fences add width and grow with the rows.
  EXPECT_GT(boxOf("\\begin{pmatrix} a \\\\ b \\end{pmatrix}").width,
            boxOf("\\begin{matrix} a \\\\ b \\end{matrix}").width);
  // GE rather than GT: the fenced three-row matrix need only be no shorter than the bare one.
  EXPECT_GE(totalHeight(boxOf("\\begin{pmatrix} a \\\\ b \\\\ c \\end{pmatrix}")), three);
  // A trailing \\ adds no row.
  EXPECT_NEAR(totalHeight(boxOf("\\begin{matrix} a \\\\ b \\\\ \\end{matrix}")), two, 0.01);
}

TEST(MathFormulaTest, SpacesFollowTheAtomClasses) {
  // mu is an eighteenth of the em, 20 / 18 ≈ 1.11 pixels. The binary gap of 4mu on each side
  // therefore sums to about 8.89 pixels, and the relation gap of 5mu per side to about 11.11.
  double mu = kSize / 18;
  // Braces make an atom ordinary, which removes its spaces.
  EXPECT_NEAR(boxOf("a+b").width - boxOf("a{+}b").width, 2 * 4 * mu, 0.01);
  EXPECT_NEAR(boxOf("a=b").width - boxOf("a{=}b").width, 2 * 5 * mu, 0.01);
  // A leading minus is unary: no space.
  EXPECT_NEAR(boxOf("-b").width, boxOf("{-}b").width, 0.01);
  // Binary and relation spaces vanish in script style.
  EXPECT_NEAR(boxOf("x^{a+b}").width, boxOf("x^{a{+}b}").width, 0.01);
  // \quad is one em, here exactly kSize = 20 pixels.
  EXPECT_NEAR(boxOf("a\\quad b").width - boxOf("ab").width, kSize, 0.01);
  // \, is a thin space of 3mu ≈ 3.33 pixels, and \! takes the same amount away.
  EXPECT_NEAR(boxOf("a\\,b").width - boxOf("ab").width, 3 * mu, 0.01);
  EXPECT_NEAR(boxOf("a\\!b").width - boxOf("ab").width, -3 * mu, 0.01);
  // A stack keeps the class of its base; \not makes the negated relation.
  EXPECT_NEAR(boxOf("a\\overset{!}{=}b").width - boxOf("a{\\overset{!}{=}}b").width, 2 * 5 * mu,
              0.01);
  EXPECT_GT(boxOf("\\overset{!}{=}").ascent, boxOf("=").ascent);
  // \not= must match \neq in width, so the negation yields a single relation with the same spacing
  // around it.
  EXPECT_NEAR(boxOf("a\\not=b").width, boxOf("a\\neq b").width, 0.01);
  // A fenced matrix is an inner group (thin spaces), a bare one an ordinary box.
  EXPECT_NEAR(boxOf("a\\begin{matrix}b\\end{matrix}").width,
              boxOf("a{\\begin{matrix}b\\end{matrix}}").width, 0.01);
  // Bracing turns the fenced matrix into an ordinary atom, so the expected difference of 3mu
  // (about 3.33 pixels) is the thin space between a and the inner group.
  EXPECT_NEAR(boxOf("a\\begin{pmatrix}b\\end{pmatrix}").width -
                  boxOf("a{\\begin{pmatrix}b\\end{pmatrix}}").width,
              3 * mu, 0.01);
}

TEST(MathFormulaTest, DelimitersGrowWithTheirContents) {
  // The 0.9 factor lets a stretched delimiter fall a little short of the full height of what it
  // encloses.
  double plain = totalHeight(boxOf("\\left( x \\right)"));
  EXPECT_GT(totalHeight(boxOf("\\left( \\frac{\\frac{a}{b}}{c} \\right)")),
            totalHeight(boxOf("\\frac{\\frac{a}{b}}{c}")) * 0.9);
  EXPECT_GT(totalHeight(boxOf("\\left( \\frac{a}{b} \\right)")), plain);
  // The four manual sizes must rise strictly, from \big through \Big and \bigg to \Bigg.
  EXPECT_GT(totalHeight(boxOf("\\Bigg(")), totalHeight(boxOf("\\bigg(")));
  EXPECT_GT(totalHeight(boxOf("\\bigg(")), totalHeight(boxOf("\\Big(")));
  EXPECT_GT(totalHeight(boxOf("\\Big(")), totalHeight(boxOf("\\big(")));
  // Past the largest size variant the delimiter is assembled from pieces, still growing.
  std::string tall = "\\begin{matrix} 1";
  // Twelve more rows after the first give a thirteen-row column of 1s.
  for (int i = 0; i < 12; ++i) tall += " \\\\ 1";
  tall += " \\end{matrix}";
  EXPECT_GT(totalHeight(boxOf("\\left(" + tall + "\\right)")), totalHeight(boxOf(tall)) * 0.9);
}

// Draws into a transparent image and reports where the ink is.
struct Ink {
  // Counts only inked pixels inside the column range given to inkOf; the colour and outside checks
  // cover every column.
  int pixels = 0;
  int outside = 0;  // inked pixels outside the formula's box
  // Sentinels: the first counted pixel replaces both, so maxY still at -1 after the scan means
  // none was counted.
  int minY = 1 << 20, maxY = -1;
};

// Renders at 40 pixels to the em with a 10-pixel margin on every side and the baseline at margin
// plus ascent. A pixel counts as ink at alpha 128 or more. Each such pixel is checked for colour
// and for lying within 1.5 pixels of the box, which allows for antialiasing spill. Only pixels in
// columns [fromColumn, toColumn), measured from the box's left edge, are counted and bound minY
// and maxY.
Ink inkOf(const std::string& tex, double r, double g, double b, int fromColumn = 0,
          int toColumn = 1 << 20) {
  std::string error;
  auto formula = MathFormula::layout(tex, true, 40, &error);
  EXPECT_NE(formula, nullptr) << error;
  Ink ink;
  if (!formula) return ink;
  MathBox box = formula->box();
  const double margin = 10;
  int width = static_cast<int>(box.width + 2 * margin);
  int height = static_cast<int>(box.ascent + box.descent + 2 * margin);
  // A new ARGB32 image surface starts fully transparent, so only what draw paints carries alpha.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  // A path the caller left open must not be filled along with the formula.
  cairo_rectangle(cr, 0, 0, width, height);
  formula->draw(cr, margin, margin + box.ascent, r, g, b, 1);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // ARGB32 stores each pixel as a native-endian 32-bit word with alpha in the top byte, so
      // reading a uint32_t gives the same channel layout on any byte order.
      uint32_t pixel = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
      unsigned alpha = pixel >> 24, red = (pixel >> 16) & 0xFF, green = (pixel >> 8) & 0xFF,
               blue = pixel & 0xFF;
      if (alpha < 128) continue;
      // Premultiplied: a fully inked pixel carries exactly the requested colour.
      EXPECT_NEAR(red, r * alpha, 1);
      EXPECT_NEAR(green, g * alpha, 1);
      EXPECT_NEAR(blue, b * alpha, 1);
      if (x - margin < -1.5 || x - margin > box.width + 1.5 || y - margin < -1.5 ||
          y - margin > box.ascent + box.descent + 1.5) {
        ++ink.outside;
      }
      int column = static_cast<int>(x - margin);
      if (column < fromColumn || column >= toColumn) continue;
      ++ink.pixels;
      ink.minY = std::min(ink.minY, y);
      ink.maxY = std::max(ink.maxY, y);
    }
  }
  cairo_surface_destroy(surface);
  return ink;
}

// Each formula brings drawn elements such as rules, radical signs, large operators, stretched
// fences, accents and braces. Each must leave over 50 inked pixels in the requested colour and
// none outside its box.
TEST(MathFormulaTest, DrawsInTheRequestedColourWithinItsBox) {
  for (const char* tex : {"\\frac{1}{2}", "\\sqrt[3]{x^2+y^2}", "\\sum_{i=1}^n \\int_0^1 f",
                          "\\left( \\begin{matrix} a & b \\\\ c & d \\end{matrix} \\right)",
                          "\\hat{x} + \\overline{AB} + \\text{ok}", "\\overbrace{a+b+c}^{3}",
                          "\\overline{\\text{ok}}"}) {
    Ink ink = inkOf(tex, 0.8, 0.1, 0.3);
    EXPECT_GT(ink.pixels, 50) << tex;
    EXPECT_EQ(ink.outside, 0) << tex;
  }
}

TEST(MathFormulaTest, LeftParenthesisStretchesAroundAFraction) {
  // The columns as wide as a plain parenthesis hold only the opening one.
  std::string error;
  // Measured at 40 pixels to match inkOf, so columns 0 to parenWidth cover just the opening
  // parenthesis in both drawings.
  int parenWidth = static_cast<int>(MathFormula::layout("(", true, 40, &error)->box().width);
  Ink plain = inkOf("(\\frac{a}{b})", 0, 0, 0, 0, parenWidth);
  Ink stretched = inkOf("\\left(\\frac{a}{b}\\right)", 0, 0, 0, 0, parenWidth);
  ASSERT_GT(plain.pixels, 0);
  ASSERT_GT(stretched.pixels, 0);
  // The vertical ink extent of the stretched parenthesis must exceed 1.3 times that of the plain
  // one.
  EXPECT_GT(stretched.maxY - stretched.minY, 1.3 * (plain.maxY - plain.minY));
}

}  // namespace
}  // namespace corvelo::math
