// The commands and environments of formulas in answers: each typesets, and each behaves as
// TeX sets it (frames, strokes, arrows, colours, spaces, tags, arrays with rules).
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "lib/markdown_renderer/math/math_formula.h"
#include "lib/markdown_renderer/typeset_formula.h"

namespace corvelo::markdown {
namespace {

using math::MathBox;
using math::MathFormula;

// Font size passed to every layout. The expectations below count one em as kSize units, so 1 em is
// 20 here.
constexpr double kSize = 20;

// If layout fails, the expectation records the error and an all-zero MathBox is returned, so the
// caller's arithmetic still runs and reports its own mismatch instead of crashing.
MathBox boxOf(const std::string& tex) {
  std::string error;
  auto formula = MathFormula::layout(tex, true, kSize, &error);
  EXPECT_NE(formula, nullptr) << tex << ": " << error;
  return formula ? formula->box() : MathBox{};
}

double widthOf(const std::string& tex) {
  return boxOf(tex).width;
}

double totalHeight(const std::string& tex) {
  MathBox box = boxOf(tex);
  return box.ascent + box.descent;
}

struct Rgb {
  int r, g, b;
};

// Colour that marks source drawn as the fallback: the unknown-command test requires it, and every
// typeset row must not show it.
constexpr Rgb kFallbackRed{0xF4, 0x43, 0x36};

// A formula drawn as the renderer draws it, black on transparent, and the pixels it inks.
class Picture {
 public:
  // The surface holds the formula plus its tag space with a 4-pixel margin on each side; the
  // formula's left edge is at x=4 and both draws use the baseline 4+ascent.
  explicit Picture(const TypesetFormula& formula) {
    width_ = static_cast<int>(std::ceil(formula.width() + formula.tagSpace())) + 8;
    height_ = static_cast<int>(std::ceil(formula.ascent() + formula.descent())) + 8;
    surface_ = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width_, height_);
    auto cr = Cairo::Context::create(surface_);
    formula.draw(cr, 4, 4 + formula.ascent());
    // The tag is given the inner right edge, width_-4, as its x.
    formula.drawTag(cr, width_ - 4, 4 + formula.ascent());
    // The flush makes cairo finish writing the surface before the raw bytes are read.
    surface_->flush();
  }
  // Fully covered pixels within `tolerance` of the colour in every channel.
  int count(Rgb colour, int tolerance) const {
    int found = 0;
    forEachOpaque([&](int r, int g, int b) {
      if (std::abs(r - colour.r) <= tolerance && std::abs(g - colour.g) <= tolerance &&
          std::abs(b - colour.b) <= tolerance) {
        ++found;
      }
    });
    return found;
  }
  // Pixels at least half covered.
  int inked() const {
    int found = 0;
    const unsigned char* data = surface_->get_data();
    for (int y = 0; y < height_; ++y) {
      // Rows are indexed by the stride, which can be larger than width*4; byte 3 of each pixel is
      // alpha.
      for (int x = 0; x < width_; ++x) found += data[y * surface_->get_stride() + x * 4 + 3] >= 128;
    }
    return found;
  }

 private:
  template <typename F>
  void forEachOpaque(F&& f) const {
    const unsigned char* data = surface_->get_data();
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        const unsigned char* p = data + y * surface_->get_stride() + x * 4;
        if (p[3] == 255) f(p[2], p[1], p[0]);
      }
    }
  }
  int width_ = 0, height_ = 0;
  Cairo::RefPtr<Cairo::ImageSurface> surface_;
};

// GTK tests need a display. Without one, gtk_init_check fails and every test here is skipped
// rather than failed. Because GTK was set up through the C call, the gtkmm wrappers are
// initialized separately.
class MathCommandsView : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    Gtk::Main::init_gtkmm_internals();
  }
};

// One formula per command or environment; `colour` is a colour the picture must show.
struct Row {
  const char* tex;
  // Rows without a colour are only checked for ink and for the absence of fallback red.
  std::optional<Rgb> colour = std::nullopt;
};

const Row kCommands[] = {
    {"\\boxed{x^2 + y^2 = r^2}"},
    {"\\cancel{x}"},
    {"\\bcancel{5}"},
    {"\\xcancel{ab}"},
    {"A \\xrightarrow{f} B"},
    {"A \\xrightarrow[\\text{below}]{\\text{above}} B"},
    {"A \\xleftarrow{g} B"},
    {"a \\xlongequal{\\text{def}} b"},
    {"a \\xlongequal[n]{} b"},
    {"\\color{blue} x + y", Rgb{0, 0, 255}},
    {"x \\color{#00f} + y", Rgb{0, 0, 255}},
    {"\\textcolor{green}{x} + y", Rgb{0, 128, 0}},
    {"\\textcolor{#f80}{\\frac{1}{2}}", Rgb{0xFF, 0x88, 0}},
    {"\\colorbox{yellow}{ok} x", Rgb{0xFF, 0xFF, 0}},
    {"\\fcolorbox{blue}{yellow}{ok}", Rgb{0xFF, 0xFF, 0}},
    {"\\fbox{text}"},
    {"E = mc^2 \\tag{1}"},
    {"x \\tag*{A}"},
    {"\\sum_{\\substack{0 < i < m \\\\ 0 < j < n}} P(i, j)"},
    {"x + \\phantom{y} + z"},
    {"\\hphantom{ab} x + y \\vphantom{\\frac{1}{2}}"},
    {"\\smash{\\frac{a}{b}} \\smash[b]{y}"},
    {"\\genfrac{(}{)}{0pt}{}{n}{k}"},
    {"\\genfrac{}{}{1pt}{1}{a}{b}"},
    {"\\cfrac{1}{1 + \\cfrac{1}{1 + x}}"},
    {"\\cfrac[l]{1}{2} \\cfrac[r]{1}{2}"},
    {"p \\therefore q"},
    {"p \\because q"},
    {"\\checkmark"},
    {"90\\degree"},
    {"a \\hspace{1em} b \\hspace*{2pt} c"},
    {"a \\kern1em b \\kern-0.5em c \\kern{3pt} d"},
    {"a \\mkern18mu b \\mskip 3mu c \\hskip 1cm d"},
    {"a \\mathrel{x} b"},
    {"a \\mathbin{x} b"},
    {"\\mathord{+} a"},
    {"\\mathop{x}_{i=1}^{n} a"},
    {"\\mathopen{<} a \\mathclose{>} \\mathpunct{.} \\mathinner{b}"},
    {"\\left( \\begin{smallmatrix} a & b \\\\ c & d \\end{smallmatrix} \\right)"},
    {"\\begin{rcases} a & x > 0 \\\\ b & x \\le 0 \\end{rcases} \\Rightarrow c"},
    {"\\begin{dcases} \\frac{1}{2} & x \\\\ 0 & y \\end{dcases}"},
    {"\\begin{split} a &= b + c \\\\ &= d \\end{split}"},
    {"\\begin{aligned} a &= b \\\\[4pt] c &= d \\\\[-1ex] e &= f \\end{aligned}"},
    {"\\begin{equation} E = mc^2 \\end{equation}"},
    {"\\begin{equation*} x \\tag{2} \\end{equation*}"},
    {"\\begin{array}{c|c} a & b \\\\ \\hline c & d \\end{array}"},
    {"\\begin{array}{|l||r|} \\hline a & b \\\\ \\hline\\hline c & d \\\\ \\hline \\end{array}"},
    {"\\begin{subarray}{l} i \\\\ j \\end{subarray}"},
    {"\\| x \\| + \\left\\| \\frac{a}{b} \\right\\|"},
    {"\\lt \\gt \\bm{x}"},
    {"\\overrightarrow{AB} + \\overleftarrow{x} + \\overleftrightarrow{PQ} + \\Overrightarrow{v}"},
    {"\\underrightarrow{ab} \\underleftarrow{c} \\overgroup{xy} \\undergroup{z}"},
    {"{a \\over b} + {n \\choose k} + {x \\atop y} + {p \\brack q} + {r \\brace s} + {u \\above "
     "1pt v}"},
    {"\\sout{abc} \\mathstrut x \\widecheck{AB} \\underbar{y}"},
    {"\\sum_{\\mathclap{1 \\le i \\le n}} a \\mathllap{/} b \\mathrlap{c} \\llap{x} \\rlap{y} "
     "\\clap{z}"},
    {"\\left\\lgroup x \\right\\rgroup \\left\\llbracket y \\right\\rrbracket \\lang z \\rang"},
    {"\\ulcorner a \\urcorner \\llcorner b \\lrcorner"},
    {"\\R \\N \\Z \\cnums \\Alpha \\varGamma \\Bbbk \\eth \\gimel"},
    {"a \\boxplus b \\ltimes c \\curlyvee d \\leqq e \\lessgtr f \\gneqq g"},
    {"a \\twoheadleftarrow b \\circlearrowleft c \\rightsquigarrow d \\Rrightarrow e"},
    {"\\argmax_{x} f \\operatornamewithlimits{arg\\,sup}_y g \\tg x"},
    {"\\Bbb{R} \\bold{v} \\frak{g} \\pmb{x} \\mathnormal{y} \\emph{t} \\hbox{u}"},
};

// One Label is shared as the owner of every formula. SCOPED_TRACE names the row, and the ASSERT
// stops the loop at the first row that fails to typeset.
TEST_F(MathCommandsView, EveryCommandTypesetsWithoutTheFallbackColour) {
  Gtk::Label owner;
  for (const Row& row : kCommands) {
    SCOPED_TRACE(row.tex);
    TypesetFormula formula(row.tex, std::string("$$") + row.tex + "$$", TextStyle{.fontSize = 32},
                           owner);
    ASSERT_TRUE(formula.typeset());
    Picture picture(formula);
    // More than 20 pixels at least half covered shows that something was actually drawn.
    EXPECT_GT(picture.inked(), 20);
    // A tolerance of 40 per channel catches near-red fallback pixels even at some blending.
    EXPECT_EQ(picture.count(kFallbackRed, 40), 0);
    if (row.colour) {
      // More than 10 opaque pixels must match within 10 per channel; for example, "\\color{blue}"
      // needs pixels near (0, 0, 255).
      EXPECT_GT(picture.count(*row.colour, 10), 10);
    }
  }
}

// The one known command in this input does not save it: typeset fails, and the picture must show
// more than 20 pixels of fallback red.
TEST_F(MathCommandsView, AnUnknownCommandStillFallsBackToRedSource) {
  Gtk::Label owner;
  TypesetFormula formula("\\boxed{x} \\nosuchthing", "$\\boxed{x} \\nosuchthing$",
                         TextStyle{.fontSize = 32}, owner);
  ASSERT_FALSE(formula.typeset());
  EXPECT_GT(Picture(formula).count(kFallbackRed, 40), 20);
}

// Malformed uses of the new commands: each is an error, for the red fallback.
constexpr const char* kMalformed[] = {
    "\\boxed",
    "\\cancel",
    "\\xrightarrow",
    "\\xrightarrow[a",
    "\\color{nosuchcolour} x",
    "\\color{#12} x",
    "\\color{#ggg} x",
    "\\textcolor{red}",
    "\\colorbox{red}",
    "\\colorbox{red}{\\alpha}",
    "\\fcolorbox{red}{x}",
    "\\tag{1} x \\tag{2}",
    "\\tag",
    "\\substack{a \\\\ b",
    "\\substack a",
    "\\phantom",
    "\\smash[x]{a}",
    "\\genfrac{(}{)}{}{5}{a}{b}",
    "\\genfrac{((}{)}{}{}{a}{b}",
    "\\genfrac{}{}{-1pt}{}{a}{b}",
    "\\genfrac{}{}{}{}{a}",
    "\\cfrac[x]{a}{b}",
    "\\cfrac{a}",
    "a \\hspace{1} b",
    "a \\hspace{1xx} b",
    "a \\hspace{em} b",
    "a \\hspace{1em and more} b",
    "a \\hspace{99999em} b",
    "a \\kern b",
    "a \\kern1mu b",
    "a \\mkern1em b",
    "\\mathrel",
    "\\begin{equation} a & b \\end{equation}",
    "\\begin{equation} a \\\\ b \\end{equation}",
    "\\begin{equation} a \\end{align}",
    "\\begin{array}{l|x} a \\end{array}",
    "\\begin{array}{||} a \\end{array}",
    "\\begin{subarray}{cc} a \\end{subarray}",
    "\\begin{matrix} a \\hline b \\end{matrix}",
    "\\hline",
    "\\begin{rcases} a \\end{cases}",
    "a \\over b \\over c",
    "{a \\choose b \\atop c}",
    "a \\above b",
    "a \\above -1pt b",
    "\\llap",
    "\\overrightarrow",
    "\\sout",
    "\\begin{matrix} a \\\\[x] b \\end{matrix}",
    "\\begin{matrix} a \\\\[4pt b \\end{matrix}",
    "\\text{\xC3(}",
    "\\colorbox{red}{\xFF}",
};

// Each malformed input must both return nullptr and fill the error, the same two conditions the
// fuzz entry demands of a rejection.
TEST(MathCommandsTest, MalformedUsesAreErrors) {
  for (const char* tex : kMalformed) {
    std::string error;
    EXPECT_EQ(MathFormula::layout(tex, true, kSize, &error), nullptr) << tex;
    EXPECT_FALSE(error.empty()) << tex;
  }
}

// With kSize 20, the rule is 0.8 and the separation is 6, so a boxed x is 2*(6+0.8)=13.6 wider and
// 6.8 taller. \colorbox has no rule and gains 2*6=12 over the same text, and \fcolorbox matches
// \fbox in width.
TEST(MathCommandsTest, FramesPadByTheFrameSeparationAndTheRule) {
  const double rule = 0.04 * kSize;  // the font's overbar rule
  const double sep = 0.3 * kSize;
  EXPECT_NEAR(widthOf("\\boxed{x}") - widthOf("x"), 2 * (sep + rule), 0.01);
  EXPECT_NEAR(boxOf("\\boxed{x}").ascent - boxOf("x").ascent, sep + rule, 0.01);
  EXPECT_NEAR(widthOf("\\colorbox{red}{ok}") - widthOf("\\text{ok}"), 2 * sep, 0.01);
  EXPECT_NEAR(widthOf("\\fcolorbox{red}{blue}{ok}"), widthOf("\\fbox{ok}"), 0.01);
  // The boxed formula is in display style even inside a script.
  EXPECT_GT(totalHeight("x^{\\boxed{\\sum}}") - totalHeight("x^{\\sum}"), 0);
}

// Each stroke and phantom command must give the same width as its body in braces. Then \vphantom
// keeps only height, \hphantom only width, and \smash drops both ascent and descent.
TEST(MathCommandsTest, StrokesAndPhantomsKeepTheWidthOfTheirBody) {
  for (const char* body : {"x", "ab", "\\frac{1}{2}"}) {
    SCOPED_TRACE(body);
    const std::string braced = std::string("{") + body + "}";
    for (const char* command :
         {"\\cancel", "\\bcancel", "\\xcancel", "\\phantom", "\\hphantom", "\\smash"}) {
      EXPECT_NEAR(widthOf(command + braced), widthOf(braced), 0.01) << command;
    }
    EXPECT_NEAR(widthOf("\\vphantom" + braced), 0, 0.01);
    EXPECT_NEAR(totalHeight("\\phantom" + braced), totalHeight(braced), 0.01);
    EXPECT_NEAR(totalHeight("\\hphantom" + braced), 0, 0.01);
    EXPECT_NEAR(totalHeight("\\smash" + braced), 0, 0.01);
  }
  // \smash[b] drops only the descent and [t] only the ascent, as the following three checks show.
  EXPECT_NEAR(boxOf("\\smash[b]{y}").ascent, boxOf("y").ascent, 0.01);
  EXPECT_NEAR(boxOf("\\smash[b]{y}").descent, 0, 0.01);
  EXPECT_NEAR(boxOf("\\smash[t]{y}").descent, boxOf("y").descent, 0.01);
}

// A lap inserted between a and b adds no width, yet each lap keeps the full height of a fraction
// inside it.
TEST(MathCommandsTest, LapsKeepNoWidthAndOverArrowsSpanTheirBase) {
  for (const char* lap : {"\\llap", "\\rlap", "\\clap", "\\mathllap", "\\mathrlap", "\\mathclap"}) {
    EXPECT_NEAR(widthOf(std::string("a") + lap + "{xyz}b"), widthOf("ab"), 0.01) << lap;
    EXPECT_NEAR(totalHeight(std::string(lap) + "{\\frac{1}{2}}"), totalHeight("\\frac{1}{2}"),
                0.01);
  }
  // \mathstrut has zero width and the height of a parenthesis.
  EXPECT_NEAR(widthOf("\\mathstrut"), 0, 0.01);
  EXPECT_NEAR(totalHeight("\\mathstrut"), totalHeight("("), 0.01);
  // An arrow over a long base is as wide as the base, over a short one as its own glyph.
  EXPECT_NEAR(widthOf("\\overrightarrow{ABCDEF}"), widthOf("ABCDEF"), 0.05 * kSize);
  // An over-arrow raises the top above its base, and an under-arrow lowers the bottom below it.
  EXPECT_GT(boxOf("\\overrightarrow{AB}").ascent, boxOf("AB").ascent);
  EXPECT_GT(boxOf("\\underleftarrow{AB}").descent, boxOf("AB").descent);
  EXPECT_NEAR(widthOf("\\sout{abc}"), widthOf("abc"), 0.01);
}

// Each space is measured as the width added between a and b. With kSize 20, 10pt equals 1 em: 1cm
// is 2.84528 em (about 56.9 units), 1in is 7.227 em, and 18mu is 1 em. "1,5em" is read as 1.5.
TEST(MathCommandsTest, ExplicitSpacesConvertTheirUnits) {
  const double base = widthOf("ab");
  const struct {
    const char* tex;
    double em;
  } kSpaces[] = {
      {"a\\hspace{1em}b", 1},       {"a\\hspace*{2em}b", 2},       {"a\\hspace{10pt}b", 1},
      {"a\\hspace{1cm}b", 2.84528}, {"a\\hspace{-5pt}b", -0.5},    {"a\\kern1em b", 1},
      {"a\\kern 0.5em b", 0.5},     {"a\\kern-1em b", -1},         {"a\\kern{3pt}b", 0.3},
      {"a\\kern1,5em b", 1.5},      {"a\\hskip 1in b", 7.227},     {"a\\mkern18mu b", 1},
      {"a\\mskip 9mu b", 0.5},      {"a\\hspace{2ex}b", 0.861108}, {"a\\kern .5em b", 0.5},
  };
  for (const auto& space : kSpaces) {
    // For example, "a\\kern{3pt}b" must be 0.3*20=6 units wider than "ab", within 0.01.
    EXPECT_NEAR(widthOf(space.tex) - base, space.em * kSize, 0.01) << space.tex;
  }
  // Spaces in em and mu shrink with scripts; those in pt keep their size.
  EXPECT_NEAR(widthOf("x^{a\\hspace{10pt}b}") - widthOf("x^{ab}"), kSize, 0.01);
  // 1em inside a superscript must add less than 16 units, whereas 10pt there still adds the full
  // 20.
  EXPECT_LT(widthOf("x^{a\\hspace{1em}b}") - widthOf("x^{ab}"), kSize * 0.8);
}

// mu is kSize/18, about 1.11 units. A relation adds 5 mu on each side (11.1 in all), a binary
// operator 4 mu and an operator 3 mu, all measured against the same x in a plain group.
TEST(MathCommandsTest, ClassCommandsGiveTheSpacesOfTheirClass) {
  const double mu = kSize / 18;
  const double plain = widthOf("a{x}b");
  EXPECT_NEAR(widthOf("a\\mathrel{x}b") - plain, 2 * 5 * mu, 0.01);
  EXPECT_NEAR(widthOf("a\\mathbin{x}b") - plain, 2 * 4 * mu, 0.01);
  EXPECT_NEAR(widthOf("a\\mathop{x}b") - plain, 2 * 3 * mu, 0.01);
  // Giving a symbol the class it already has changes nothing.
  EXPECT_NEAR(widthOf("a\\mathord{+}b"), widthOf("a{+}b"), 0.01);
  EXPECT_NEAR(widthOf("a\\mathrel{=}b"), widthOf("a=b"), 0.01);
  // \mathop takes limits in display style like \sum.
  EXPECT_GT(totalHeight("\\mathop{x}_{i}^{n}"), totalHeight("{x}_{i}^{n}"));
  // A coloured relation keeps its spaces.
  EXPECT_NEAR(widthOf("a\\textcolor{red}{=}b"), widthOf("a=b"), 0.01);
  // A colour switch placed before the relation must not break its spacing either.
  EXPECT_NEAR(widthOf("a\\color{red}=b"), widthOf("a=b"), 0.01);
}

// Widths must never shrink as the label grows, and each arrow must be wider than its label set as
// a superscript.
TEST(MathCommandsTest, ExtensibleArrowsStretchToTheirLabels) {
  const std::string labels[] = {"", "f", "\\text{a long label}"};
  double previous = 0;
  for (const std::string& label : labels) {
    double width = widthOf("\\xrightarrow{" + label + "}");
    EXPECT_GE(width, previous) << label;
    EXPECT_GT(width, widthOf("x^{" + label + "}") - widthOf("x")) << label;
    previous = width;
  }
  // The last width kept is the one for the long text label, which must exceed two \longrightarrow.
  EXPECT_GT(previous, widthOf("\\longrightarrow") * 2);
  // The shortest is as long as \longrightarrow.
  EXPECT_NEAR(widthOf("\\xrightarrow{}"), widthOf("\\longrightarrow"), 0.05 * kSize);
  // The label above raises the top, the one below lowers the bottom.
  EXPECT_GT(boxOf("\\xrightarrow{f}").ascent, boxOf("\\rightarrow").ascent);
  // A label below adds descent beyond that of the arrow with only a label above.
  EXPECT_GT(boxOf("\\xrightarrow[g]{f}").descent, boxOf("\\xrightarrow{f}").descent);
  // Every other extensible arrow with the same long label must match the \xrightarrow width within
  // 1 unit (0.05*kSize).
  for (const char* arrow :
       {"\\xleftarrow", "\\xlongequal", "\\xRightarrow", "\\xLeftarrow", "\\xleftrightarrow",
        "\\xLeftrightarrow", "\\xmapsto", "\\xhookrightarrow", "\\xhookleftarrow",
        "\\xrightharpoonup", "\\xrightharpoondown", "\\xleftharpoonup", "\\xleftharpoondown",
        "\\xrightleftharpoons", "\\xleftrightharpoons"}) {
    const std::string tex = std::string(arrow) + "{\\text{a long label}}";
    EXPECT_NEAR(widthOf(tex), previous, 0.05 * kSize) << arrow;
  }
  // An arrow is a relation.
  EXPECT_NEAR(widthOf("a\\xrightarrow{}b") - widthOf("a{\\xrightarrow{}}b"), 10 * kSize / 18, 0.01);
}

// Each pair must give equal boxes. A style argument of 1 matches \tfrac, 0 inside a superscript
// matches \dfrac, and an empty delimiter or rule thickness takes the default.
TEST(MathCommandsTest, GeneralFractionsMatchTheirNamedForms) {
  const std::pair<const char*, const char*> kSame[] = {
      {"\\genfrac{}{}{}{}{a}{b}", "\\frac{a}{b}"},
      {"\\genfrac{(}{)}{0pt}{}{n}{k}", "\\binom{n}{k}"},
      {"\\genfrac{}{}{}{1}{a}{b}", "\\tfrac{a}{b}"},
      {"x^{\\genfrac{}{}{}{0}{a}{b}}", "x^{\\dfrac{a}{b}}"},
      {"\\begin{split} a &= b \\end{split}", "\\begin{aligned} a &= b \\end{aligned}"},
      {"\\begin{equation} a + b \\end{equation}", "a + b"},
      {"\\begin{equation*} a \\end{equation*}", "a"},
      {"{a \\over b}", "\\frac{a}{b}"},
      {"x + {a+1 \\over b}", "x + \\frac{a+1}{b}"},
      {"{n \\choose k}", "\\binom{n}{k}"},
      {"{a \\atop b}", "\\genfrac{}{}{0pt}{}{a}{b}"},
      {"{a \\above 2pt b}", "\\genfrac{}{}{2pt}{}{a}{b}"},
      {"{a \\brack b}", "\\genfrac{[}{]}{0pt}{}{a}{b}"},
  };
  for (const auto& [tex, same] : kSame) {
    MathBox a = boxOf(tex), b = boxOf(same);
    EXPECT_NEAR(a.width, b.width, 0.01) << tex;
    EXPECT_NEAR(a.ascent, b.ascent, 0.01) << tex;
    EXPECT_NEAR(a.descent, b.descent, 0.01) << tex;
  }
  // A thicker rule pushes the parts apart.
  EXPECT_GT(totalHeight("\\genfrac{}{}{3pt}{}{a}{b}"), totalHeight("\\frac{a}{b}"));
  // \cfrac keeps its parts in display style: a nested one is as big as the outer one.
  EXPECT_GT(totalHeight("\\cfrac{1}{1+\\cfrac{1}{x}}"), totalHeight("\\frac{1}{1+\\frac{1}{x}}"));
  // The [l] option moves the numerator but leaves the width as it is.
  EXPECT_NEAR(widthOf("\\cfrac[l]{1}{x+y}"), widthOf("\\cfrac{1}{x+y}"), 0.01);
}

// With a rule of 0.8, "c|c" is 0.8 wider than "cc" and "|c|c|" is 2.4 wider. "c||c" adds two rules
// plus 4 units of double-rule separation, and an array is 20 units wider than a matrix.
TEST(MathCommandsTest, ArraysDrawTheirRulesAndSmallMatricesShrink) {
  const double rule = 0.04 * kSize;
  const double plain = widthOf("\\begin{array}{cc} a & b \\end{array}");
  EXPECT_NEAR(widthOf("\\begin{array}{c|c} a & b \\end{array}") - plain, rule, 0.01);
  EXPECT_NEAR(widthOf("\\begin{array}{|c|c|} a & b \\end{array}") - plain, 3 * rule, 0.01);
  // A double rule has \doublerulesep between its lines.
  EXPECT_NEAR(widthOf("\\begin{array}{c||c} a & b \\end{array}") - plain, 2 * rule + 0.2 * kSize,
              0.01);
  // An {array} keeps half a column gap outside its columns, a matrix none.
  EXPECT_NEAR(plain - widthOf("\\begin{matrix} a & b \\end{matrix}"), kSize, 0.01);
  // Reference height for the rule and row-space checks. One \hline adds 0.8, two add 1.6, and
  // "\\\\[4pt]" adds 0.4*kSize=8.
  const double rows = totalHeight("\\begin{array}{c} a \\\\ b \\end{array}");
  EXPECT_NEAR(totalHeight("\\begin{array}{c} a \\\\ \\hline b \\end{array}") - rows, rule, 0.01);
  EXPECT_NEAR(totalHeight("\\begin{array}{c} \\hline a \\\\ b \\\\ \\hline \\end{array}") - rows,
              2 * rule, 0.01);
  // "\\[4pt]" adds its space below the row.
  EXPECT_NEAR(totalHeight("\\begin{array}{c} a \\\\[4pt] b \\end{array}") - rows, 0.4 * kSize,
              0.01);
  // A smallmatrix must be narrower and shorter than the same matrix.
  EXPECT_LT(widthOf("\\begin{smallmatrix} a & b \\end{smallmatrix}"),
            widthOf("\\begin{matrix} a & b \\end{matrix}"));
  EXPECT_LT(totalHeight("\\begin{smallmatrix} a \\\\ b \\end{smallmatrix}"),
            totalHeight("\\begin{matrix} a \\\\ b \\end{matrix}"));
  // rcases has its brace on the right: as wide as cases.
  EXPECT_NEAR(widthOf("\\begin{rcases} a \\\\ b \\end{rcases}"),
              widthOf("\\begin{cases} a \\\\ b \\end{cases}"), 0.01);
  // A stack of two script lines stays lower than two lines of text.
  EXPECT_GT(totalHeight("\\sum_{\\substack{i \\\\ j}}"), totalHeight("\\sum_{i}"));
  // \substack must be shorter than a matrix of the same rows.
  EXPECT_LT(totalHeight("\\substack{i \\\\ j}"),
            totalHeight("\\begin{matrix} i \\\\ j \\end{matrix}"));
}

// The tag is kept out of box(): the formula is as wide as without it. A numbered tag is measured
// as its text in parentheses, a starred one as the bare text, and \notag leaves no tag box.
TEST(MathCommandsTest, ATagIsSetApartFromTheFormula) {
  std::string error;
  auto tagged = MathFormula::layout("E = mc^2 \\tag{1}", true, kSize, &error);
  ASSERT_NE(tagged, nullptr) << error;
  ASSERT_TRUE(tagged->tagBox());
  EXPECT_NEAR(tagged->box().width, widthOf("E = mc^2"), 0.01);
  EXPECT_NEAR(tagged->tagBox()->width, widthOf("\\text{(1)}"), 0.01);
  auto starred = MathFormula::layout("x \\tag*{A}", true, kSize, &error);
  ASSERT_NE(starred, nullptr) << error;
  EXPECT_NEAR(starred->tagBox()->width, widthOf("\\text{A}"), 0.01);
  EXPECT_FALSE(MathFormula::layout("x \\notag", true, kSize, &error)->tagBox());
}

// Limits beside the sum make the text-style width differ from the display-style one, which the NE
// on the next check confirms.
TEST(MathCommandsTest, TextHoldsFormulasSetAsInALineOfText) {
  // The formula inside is in text style, even in a display: limits go beside the sum.
  EXPECT_NEAR(widthOf("\\text{$\\sum_{i=1}^{n} i$}"), widthOf("{\\textstyle \\sum_{i=1}^{n} i}"),
              0.01);
  EXPECT_NE(widthOf("\\sum_{i=1}^{n} i"), widthOf("\\text{$\\sum_{i=1}^{n} i$}"));
  // Text around it keeps its blanks; \( \) works as $ $ does.
  EXPECT_NEAR(widthOf("\\text{if $x$ holds}"), widthOf("\\text{if }{\\textstyle x}\\text{ holds}"),
              0.01);
  // \( \) inside text gives the same width as $ $.
  EXPECT_NEAR(widthOf("\\text{if \\(x\\) holds}"), widthOf("\\text{if $x$ holds}"), 0.01);
  // A \text inside the formula has dollars of its own.
  EXPECT_NEAR(widthOf("\\text{a $b \\text{ c $d$}$}"), widthOf("\\text{a $b \\text{ c }d$}"), 0.01);
  // \colorbox and \fbox read their text the same way: a fraction makes them taller.
  EXPECT_GT(totalHeight("\\colorbox{yellow}{$\\frac{a}{b}$}"),
            totalHeight("\\colorbox{yellow}{a}"));
  EXPECT_NEAR(widthOf("\\fbox{$x$}") - widthOf("x"), widthOf("\\fbox{ok}") - widthOf("\\text{ok}"),
              0.01);
  // An escaped dollar is text; a formula left open, or one that tags, is an error.
  EXPECT_GT(widthOf("\\text{\\$5}"), widthOf("\\text{5}"));
  // Each input either leaves a formula open inside text or tags inside text, and each must be
  // rejected with a message.
  for (const char* tex : {"\\text{$x}", "\\text{\\(x}", "\\text{$x \\tag{1}$}",
                          "\\text{$\\frac{a$}", "\\colorbox{red}{$x}"}) {
    std::string error;
    EXPECT_EQ(MathFormula::layout(tex, true, kSize, &error), nullptr) << tex;
    EXPECT_FALSE(error.empty()) << tex;
  }
}

// Equal widths for iii and mmm show a monospace face. The differences of more than 0.5 from the
// roman text show that the sans and typewriter families are in use.
TEST(MathCommandsTest, TextFamiliesSetSansAndTypewriter) {
  // Typewriter letters are all as wide; roman and sans ones are not.
  EXPECT_NEAR(widthOf("\\texttt{iii}"), widthOf("\\texttt{mmm}"), 0.01);
  EXPECT_LT(widthOf("\\text{iii}"), widthOf("\\text{mmm}"));
  EXPECT_LT(widthOf("\\textsf{iii}"), widthOf("\\textsf{mmm}"));
  EXPECT_GT(std::abs(widthOf("\\textsf{Sans serif}") - widthOf("\\text{Sans serif}")), 0.5);
  EXPECT_GT(std::abs(widthOf("\\texttt{iii}") - widthOf("\\text{iii}")), 0.5);
  // A formula inside \texttt is measured as text-style math, not as typewriter letters.
  EXPECT_NEAR(widthOf("\\texttt{a $x$}"), widthOf("\\texttt{a }{\\textstyle x}"), 0.01);
}

TEST(MathCommandsTest, TextCommandsNestInsideText) {
  struct Same {
    const char* tex;
    const char* as;
  };
  // Each nested form must have the same width as its flat equivalent, within 0.01.
  for (const Same& c : std::initializer_list<Same>{
           // A command inside text adds its font to the surrounding one, in either order.
           {"\\textbf{\\textsf{ab}}", "\\textsf{\\textbf{ab}}"},
           {"\\text{a \\textbf{b} c}", "\\text{a }\\textbf{b}\\text{ c}"},
           {"\\mbox{a \\textit{b}}", "\\text{a }\\textit{b}"},
           {"\\textbf{\\textnormal{ab}}", "\\text{ab}"},
           {"\\textbf{\\textmd{ab}}", "\\text{ab}"},
           {"\\textit{\\textup{ab}}", "\\text{ab}"},
           {"\\textsf{\\textrm{ab}}", "\\text{ab}"},
           // Emphasis inside italics is upright.
           {"\\textit{\\emph{ab}}", "\\text{ab}"},
           // Without braces the argument is one character; blanks after a command word go.
           {"\\text{\\textbf b}", "\\textbf{b}"},
           {"\\text{\\textbf \u00e9}", "\\textbf{\u00e9}"},
           // Text spaces, and formulas inside a nested command.
           {"\\text{a\\quad b}", "\\text{a}\\quad\\text{b}"},
           {"\\text{a\\qquad b}", "\\text{a}\\qquad\\text{b}"},
           {"\\text{a\\,b}", "\\text{a}\\,\\text{b}"},
           {"\\text{a\\;b}", "\\text{a}\\;\\text{b}"},
           {"\\text{a\\!b}", "\\text{a}\\!\\text{b}"},
           {"\\texttt{\\textbf{if $x$}}", "\\texttt{\\textbf{if }}{\\textstyle x}"},
       }) {
    EXPECT_NEAR(widthOf(c.tex), widthOf(c.as), 0.01) << c.tex;
  }
  // Bold sans is neither bold roman nor plain sans; typewriter stays typewriter in italics.
  EXPECT_GT(std::abs(widthOf("\\textsf{\\textbf{Wide}}") - widthOf("\\textsf{Wide}")), 0.5);
  // Bold sans must differ from both bold roman and plain sans, so the two font attributes combine.
  EXPECT_GT(std::abs(widthOf("\\textsf{\\textbf{Wide}}") - widthOf("\\textbf{Wide}")), 0.5);
  // Under \textit, typewriter must still give equal widths for iii and mmm.
  EXPECT_NEAR(widthOf("\\texttt{\\textit{iii}}"), widthOf("\\texttt{\\textit{mmm}}"), 0.01);
  // Commands that are not text commands, and ones left without an argument, are errors.
  for (const char* tex : {"\\text{\\frac{a}{b}}", "\\text{\\alpha}", "\\text{\\textbf}",
                          "\\text{\\textbf{a\\}}", "\\text{\\mathbf{x}}"}) {
    // These inputs are a math-only command inside text, a text command left without an argument,
    // and an escaped closing brace that leaves the argument open; each must be rejected with a
    // message.
    std::string error;
    EXPECT_EQ(MathFormula::layout(tex, true, kSize, &error), nullptr) << tex;
    EXPECT_FALSE(error.empty()) << tex;
  }
}

// The cells hold two pairs per row. aligned puts 2 em (40 units) between the pairs, while
// alignedat puts nothing there, and the two must have equal heights.
TEST(MathCommandsTest, AlignedAtSetsItsPairsCloseTogether) {
  const std::string cells = "a &= b & c &= d \\\\ aa &= bb & cc &= dd";
  const double aligned = widthOf("\\begin{aligned}" + cells + "\\end{aligned}");
  const double alignedAt = widthOf("\\begin{alignedat}{2}" + cells + "\\end{alignedat}");
  // aligned sets 2 em between the pairs, alignedat none.
  EXPECT_NEAR(aligned - alignedAt, 2 * kSize, 0.01);
  // alignat and alignat* set their cells exactly as alignedat does.
  EXPECT_NEAR(widthOf("\\begin{alignat}{2}" + cells + "\\end{alignat}"), alignedAt, 0.01);
  EXPECT_NEAR(widthOf("\\begin{alignat*}{2}" + cells + "\\end{alignat*}"), alignedAt, 0.01);
  EXPECT_NEAR(totalHeight("\\begin{alignedat}{2}" + cells + "\\end{alignedat}"),
              totalHeight("\\begin{aligned}" + cells + "\\end{aligned}"), 0.01);
  // Fewer cells than the count allows are fine; more, or no count, are errors.
  EXPECT_GT(widthOf("\\begin{alignedat}{3} a &= b \\end{alignedat}"), 0);
  // These inputs have more cells than the count allows, no count, a non-numeric count, a count of
  // zero, and an end that does not match the begin.
  for (const char* tex :
       {"\\begin{alignedat}{1} a &= b & c \\end{alignedat}",
        "\\begin{alignedat} a &= b \\end{alignedat}", "\\begin{alignedat}{x} a \\end{alignedat}",
        "\\begin{alignedat}{0} a \\end{alignedat}", "\\begin{alignat}{2} a \\end{alignedat}"}) {
    std::string error;
    EXPECT_EQ(MathFormula::layout(tex, true, kSize, &error), nullptr) << tex;
    EXPECT_FALSE(error.empty()) << tex;
  }
}

}  // namespace
}  // namespace corvelo::markdown
