#pragma once
// The parsed formula: a list of atoms (a nucleus with optional scripts), explicit spaces and
// style switches, as TeX's math lists hold them.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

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
};

// \frac, \dfrac, \tfrac, \binom: `rule` is false for binomials, which also get fences.
struct Fraction {
  NodeList numerator;
  NodeList denominator;
  bool rule = true;
  std::optional<StyleLevel> forcedStyle;
  char32_t left = 0;
  char32_t right = 0;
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

// \overbrace and \underbrace; their labels are the atom's limits.
struct Brace {
  bool over = true;
  NodeList base;
};

enum class ColumnAlign { Left, Center, Right };

// matrix-like environments, cases and aligned.
struct Array {
  std::vector<std::vector<NodeList>> rows;
  std::vector<ColumnAlign> columns;  // alignment per column; repeats its last entry
  bool alternateAlign = false;  // aligned: columns alternate right and left, no gap inside a pair
  double columnGapEm = 1;
  double rowStretch = 1;
  double rowGapEm = 0;
  StyleLevel cellStyle = StyleLevel::Text;
  char32_t left = 0;
  char32_t right = 0;
};

// \text{...}: set in the text font.
struct Text {
  std::string text;
  bool bold = false;
  bool italic = false;
};

using Nucleus = std::variant<Symbol, Group, Fraction, Radical, Fenced, SizedDelimiter, Accent, Bar,
                             Brace, Array, Text>;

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

// An explicit space: `mu` eighteenths of an em when `inMu`, else em.
struct Space {
  double amount = 0;
  bool inMu = true;
};

struct StyleSwitch {
  StyleLevel level = StyleLevel::Display;
};

struct Node : std::variant<Atom, Space, StyleSwitch> {
  using variant::variant;
};

inline Atom::Atom(AtomClass c, Nucleus n) : atomClass(c), nucleus(std::move(n)) {}
inline Atom::~Atom() = default;
inline Atom::Atom(const Atom&) = default;
inline Atom::Atom(Atom&&) noexcept = default;
inline Atom& Atom::operator=(const Atom&) = default;
inline Atom& Atom::operator=(Atom&&) noexcept = default;

}  // namespace corvelo::math
