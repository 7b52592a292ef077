#pragma once
// The parsed formula: a list of atoms (a nucleus with optional scripts), explicit spaces and
// style switches, as TeX's math lists hold them.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/markdown_renderer/math/math_color.h"

namespace corvelo::math {

enum class AtomClass { Ord, Op, Bin, Rel, Open, Close, Punct, Inner };

enum class StyleLevel { Display, Text, Script, ScriptScript };

struct Node;
using NodeList = std::vector<Node>;

// One glyph of the math font, already mapped to its alphabet (italic, bold, double-struck ...).
struct Symbol {
  char32_t codepoint = 0;
};

// A braced group, a function name such as "sin", or the body of \mathrm{...}.
struct Group {
  NodeList body;
  // Math inside \text{...}: set as in a line of text, so display style becomes text style.
  bool inText = false;
};

// An explicit space: `amount` eighteenths of an em when `inMu`, else em. A `fixed` one is in
// em of the formula's size and keeps its size in scripts (a space given in pt or cm).
struct Space {
  double amount = 0;
  bool inMu = true;
  bool fixed = false;
};

enum class ColumnAlign { Left, Center, Right };

// \frac, \dfrac, \tfrac, \binom, \genfrac, \cfrac: `rule` is false for binomials, which also
// get fences; `thickness` replaces the font's rule thickness (\genfrac).
struct Fraction {
  NodeList numerator;
  NodeList denominator;
  bool rule = true;
  std::optional<Space> thickness;
  std::optional<StyleLevel> forcedStyle;
  char32_t left = 0;
  char32_t right = 0;
  // \cfrac: both parts in display style, the numerator on a strut so the levels line up.
  bool continued = false;
  ColumnAlign numeratorAlign = ColumnAlign::Center;
};

struct Radical {
  NodeList radicand;
  std::optional<NodeList> degree;
};

// \left ... \middle ... \right: delimiters.size() == parts.size() + 1; 0 is the empty "." one.
struct Fenced {
  std::vector<char32_t> delimiters;
  std::vector<NodeList> parts;
};

// \big( and its relatives: a delimiter sized as if around a box of `innerEm` height.
struct SizedDelimiter {
  char32_t codepoint = 0;
  double innerEm = 0;
};

// \hat{x} and friends; `stretchy` ones (\widehat) grow with their base.
struct Accent {
  char32_t codepoint = 0;
  bool stretchy = false;
  NodeList base;
};

// \overline and \underline.
struct Bar {
  bool over = true;
  NodeList base;
};

// \overbrace and \underbrace, whose labels are the atom's limits, and the arrows stretched
// over or under their base (\overrightarrow).
struct Brace {
  bool over = true;
  NodeList base;
  char32_t sign = 0;
};

// matrix-like environments, cases and aligned.
struct Array {
  std::vector<std::vector<NodeList>> rows;
  std::vector<ColumnAlign> columns;  // alignment per column; repeats its last entry
  bool alternateAlign = false;  // aligned: columns alternate right and left, no gap inside a pair
  double columnGapEm = 1;
  double rowStretch = 1;
  double rowGapEm = 0;
  // The style of the cells; none: the style the array is in (\substack).
  std::optional<StyleLevel> cellStyle = StyleLevel::Text;
  char32_t left = 0;
  char32_t right = 0;
  // {array}: half the column gap also before the first and after the last column, and the
  // vertical rules of its column spec: verticalRules[i] rules before column i (the last entry
  // after the last column).
  bool edgePadding = false;
  std::vector<int> verticalRules;
  // \hline: horizontalRules[r] rules above row r (the last entry below the last row).
  std::vector<int> horizontalRules;
  // "\\[4pt]": extra space below row r.
  std::vector<Space> rowSpaces;
};

// \boxed, \fbox, \colorbox, \fcolorbox: the body padded, framed by a rule or filled.
struct Framed {
  NodeList body;
  bool rule = true;
  std::optional<Rgba> ruleColor;  // none: the colour of the text around it
  std::optional<Rgba> background;
};

// \cancel (a stroke up), \bcancel (down), \xcancel (both) and \sout (across).
struct Cancel {
  NodeList body;
  bool up = true;
  bool down = false;
  bool across = false;
};

// \phantom and friends keep some of the body's extents, \smash keeps the ink but drops some;
// the laps keep no width and move the ink by `inkShift` times its width (\llap: -1).
struct Phantom {
  NodeList body;
  bool ink = false;
  bool width = true;
  bool height = true;
  bool depth = true;
  double inkShift = 0;
};

// \xrightarrow and friends: an arrow (or an equals sign) stretched under and over its labels.
struct ExtensibleArrow {
  char32_t codepoint = 0;
  NodeList above;
  std::optional<NodeList> below;
};

enum class TextFamily { Roman, Sans, Mono };

// \text{...}: set in the text font.
struct Text {
  std::string text;
  bool bold = false;
  bool italic = false;
  TextFamily family = TextFamily::Roman;
};

// A nucleus kind of many fields, kept on the heap: a long formula is mostly symbols and groups,
// and each of its atoms would otherwise take the room of the largest kind.
template <class T>
class Indirect {
 public:
  // Implicit, so a nucleus is made from the kind itself.
  Indirect(T value) : value_(std::make_unique<T>(std::move(value))) {}
  Indirect(const Indirect& other) : value_(std::make_unique<T>(*other.value_)) {}
  Indirect(Indirect&&) noexcept = default;
  Indirect& operator=(const Indirect& other) {
    value_ = std::make_unique<T>(*other.value_);
    return *this;
  }
  Indirect& operator=(Indirect&&) noexcept = default;

  const T& operator*() const { return *value_; }
  T& operator*() { return *value_; }
  const T* operator->() const { return value_.get(); }
  T* operator->() { return value_.get(); }

 private:
  std::unique_ptr<T> value_;
};

using Nucleus = std::variant<Symbol, Group, Indirect<Fraction>, Indirect<Radical>, Fenced,
                             SizedDelimiter, Accent, Bar, Brace, Indirect<Array>, Text,
                             Indirect<Framed>, Cancel, Phantom, Indirect<ExtensibleArrow>>;

enum class Limits { Default, Above, Scripts };

struct Atom {
  Atom(AtomClass c, Nucleus n);
  // Defined below Node: clang instantiates members defined here while it reads Node's own
  // base list, where the lists they copy, move and destroy still hold an incomplete type.
  ~Atom();
  Atom(const Atom&);
  Atom(Atom&&) noexcept;
  Atom& operator=(const Atom&);
  Atom& operator=(Atom&&) noexcept;

  AtomClass atomClass = AtomClass::Ord;
  Nucleus nucleus;
  std::optional<NodeList> superscript;
  std::optional<NodeList> subscript;
  Limits limits = Limits::Default;
};

struct StyleSwitch {
  StyleLevel level = StyleLevel::Display;
};

// \color: the rest of the list is drawn in this colour.
struct ColorSwitch {
  Rgba color;
};

struct Node : std::variant<Atom, Space, StyleSwitch, ColorSwitch> {
  using variant::variant;
};

inline Atom::Atom(AtomClass c, Nucleus n) : atomClass(c), nucleus(std::move(n)) {}
inline Atom::~Atom() = default;
inline Atom::Atom(const Atom&) = default;
inline Atom::Atom(Atom&&) noexcept = default;
inline Atom& Atom::operator=(const Atom&) = default;
inline Atom& Atom::operator=(Atom&&) noexcept = default;

}  // namespace corvelo::math
