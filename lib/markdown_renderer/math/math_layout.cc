/*
 * Drives the layout of a math list: each atom is laid out by nucleus type, given its scripts or
 * limits, and joined into a horizontal list with TeX's inter-atom spacing. Classes are first
 * adjusted by the binary-operator rule, then spacing is looked up by the left and right class and
 * the current style. Spaces, style switches and colour switches in a list affect only what follows
 * them. Font constants are scaled from font units to pixels through sizeOf, which shrinks script
 * and scriptscript styles.
 */
#include "lib/markdown_renderer/math/math_layout.h"

#include <cstdio>
#include <string>

#include "lib/markdown_renderer/math/math_error.h"

namespace corvelo::math {
namespace {

// Space between adjacent atoms, by left and right class (Ord Op Bin Rel Open Close Punct
// Inner): 1 thin, 2 medium, 3 thick; negative values apply only in display and text style.
constexpr int kSpacing[8][8] = {
    {0, 1, -2, -3, 0, 0, 0, -1},      // Ord
    {1, 1, 0, -3, 0, 0, 0, -1},       // Op
    {-2, -2, 0, 0, -2, 0, 0, -2},     // Bin
    {-3, -3, 0, 0, -3, 0, 0, -3},     // Rel
    {0, 0, 0, 0, 0, 0, 0, 0},         // Open
    {0, 1, -2, -3, 0, 0, 0, -1},      // Close
    {-1, -1, 0, -1, -1, -1, -1, -1},  // Punct
    {-1, 1, -2, -3, -1, 0, -1, -1},   // Inner
};

// Ord then Rel is -3, so 5 mu in display or text style and none in scripts; Ord then Op is 1, so 3
// mu in every style.
double spacingMu(AtomClass left, AtomClass right, Style style) {
  int code = kSpacing[static_cast<int>(left)][static_cast<int>(right)];
  if (code < 0) code = style.isLarge() ? -code : 0;
  return code == 0 ? 0 : code + 2;  // thin 3 mu, medium 4 mu, thick 5 mu
}

// Classes after which a Bin has no left operand and turns Ord; Ord, Close and Inner leave it
// binary.
bool endsBinContext(AtomClass c) {
  return c == AtomClass::Bin || c == AtomClass::Op || c == AtomClass::Rel || c == AtomClass::Open ||
         c == AtomClass::Punct;
}

// TeX's rule that a binary operator with no operand on one side is ordinary ("-x", "(+").
std::vector<AtomClass> effectiveClasses(const NodeList& list) {
  // Non-atoms stay Ord but are skipped; `previous` indexes only atoms, so spaces and switches
  // between atoms do not break the rule.
  std::vector<AtomClass> classes(list.size(), AtomClass::Ord);
  int previous = -1;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Atom* atom = std::get_if<Atom>(&list[i]);
    if (!atom) continue;
    AtomClass c = atom->atomClass;
    // "-x": the first atom is Bin with nothing before it, so it becomes Ord.
    if (c == AtomClass::Bin && (previous < 0 || endsBinContext(classes[previous])))
      c = AtomClass::Ord;
    // "a+=": the + is followed by a relation and so loses its binary class.
    if ((c == AtomClass::Rel || c == AtomClass::Close || c == AtomClass::Punct) && previous >= 0 &&
        classes[previous] == AtomClass::Bin) {
      classes[previous] = AtomClass::Ord;
    }
    classes[i] = c;
    previous = static_cast<int>(i);
  }
  // A Bin that ends the list, as in "a+", has no right operand either.
  if (previous >= 0 && classes[previous] == AtomClass::Bin) classes[previous] = AtomClass::Ord;
  return classes;
}

}  // namespace

// The scale-down constants are percentages: a value of 70 turns 20 px into 14 px.
double Layouter::sizeOf(Style style) const {
  switch (style.level) {
    case StyleLevel::Script:
      return basePx_ * percent(HB_OT_MATH_CONSTANT_SCRIPT_PERCENT_SCALE_DOWN);
    case StyleLevel::ScriptScript:
      return basePx_ * percent(HB_OT_MATH_CONSTANT_SCRIPT_SCRIPT_PERCENT_SCALE_DOWN);
    default:
      return basePx_;
  }
}

double Layouter::constant(hb_ot_math_constant_t which, Style style) const {
  // A constant of 250 units in a 1000-unit em at 20 px gives 5 px.
  return font_.constant(which) * sizeOf(style) / font_.unitsPerEm();
}

hb_codepoint_t Layouter::requireGlyph(char32_t codepoint) const {
  hb_codepoint_t glyph = font_.glyph(codepoint);
  if (!glyph) {
    char name[16];
    // %04X pads to at least four hex digits; the 16-byte buffer holds any codepoint.
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(codepoint));
    throw ParseError(std::string("the math font has no glyph for ") + name);
  }
  return glyph;
}

Box Layouter::centreOnAxis(Box box, Style style) const {
  // Box y grows downward. Height 10 and depth 4 put the centre 3 above the baseline; with the axis
  // at 5 the shift is -2, moving the box up so its centre sits on the axis.
  double shift = (box.height - box.depth) / 2 - axis(style);
  Box centred;
  centred.italic = box.italic;
  centred.topAccent = box.topAccent;
  centred.place(std::move(box), 0, shift);
  return centred;
}

double Layouter::spaceWidth(const Space& space, Style style) const {
  // mu and plain em amounts shrink with the style; `fixed` amounts keep the base size in scripts
  // too.
  if (space.inMu) return space.amount * mu(style);
  return space.amount * (space.fixed ? basePx_ : em(style));
}

double Layouter::ruleThickness() const {
  // basePx_ rather than sizeOf(style), so rules keep one thickness in scripts.
  return font_.constant(HB_OT_MATH_CONSTANT_OVERBAR_RULE_THICKNESS) * basePx_ / font_.unitsPerEm();
}

Box Layouter::layoutList(const NodeList& list, Style style) {
  std::vector<AtomClass> classes = effectiveClasses(list);
  HorizontalList line;
  line.reserve(list.size());
  int previous = -1;
  // A \color tints every later atom of this list; nothing resets it within the list.
  std::optional<Rgba> color;  // from a \color earlier in the list
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (const auto* space = std::get_if<Space>(&list[i])) {
      line.kern(spaceWidth(*space, style));
    } else if (const auto* change = std::get_if<StyleSwitch>(&list[i])) {
      // A style switch keeps the crampedness and affects only the atoms after it.
      style = Style{change->level, style.cramped};
    } else if (const auto* switched = std::get_if<ColorSwitch>(&list[i])) {
      color = switched->color;
    } else {
      const Atom& atom = std::get<Atom>(list[i]);
      // Spacing uses the style in force at the right-hand atom.
      if (previous >= 0) line.kern(spacingMu(classes[previous], classes[i], style) * mu(style));
      Box box = layoutAtom(atom, style);
      line.add(color ? tinted(std::move(box), *color) : std::move(box));
      previous = static_cast<int>(i);
    }
  }
  return line.finish();
}

Box Layouter::symbolBox(char32_t codepoint, Style style) {
  return glyphBox(requireGlyph(codepoint), sizeOf(style));
}

Box Layouter::largeOperator(char32_t codepoint, Style style) {
  hb_codepoint_t glyph = requireGlyph(codepoint);
  // Each variant is taken in turn until one is at least the minimum height; if none is, the last
  // one listed stays, and with no variants the base glyph stays.
  if (style.isDisplay()) {
    // The smallest size variant that reaches the display operator height.
    double minHeight = font_.constant(HB_OT_MATH_CONSTANT_DISPLAY_OPERATOR_MIN_HEIGHT);
    for (const auto& variant : font_.variants(glyph, HB_DIRECTION_BTT)) {
      glyph = variant.glyph;
      if (variant.advance >= minHeight) break;
    }
  }
  // Big operators are centred on the math axis in every style.
  return centreOnAxis(glyphBox(glyph, sizeOf(style)), style);
}

Box Layouter::layoutNucleus(const Atom& atom, Style style) {
  return std::visit(
      [&](const auto& nucleus) -> Box {
        using T = std::decay_t<decltype(nucleus)>;
        if constexpr (std::is_same_v<T, Symbol>) {
          if (atom.atomClass == AtomClass::Op) return largeOperator(nucleus.codepoint, style);
          return symbolBox(nucleus.codepoint, style);
        } else if constexpr (std::is_same_v<T, Group>) {
          // A group marked inText drops display style to text, keeping the crampedness.
          if (nucleus.inText && style.level == StyleLevel::Display)
            return layoutList(nucleus.body, Style{StyleLevel::Text, style.cramped});
          return layoutList(nucleus.body, style);
        } else if constexpr (std::is_same_v<T, Indirect<Fraction>>) {
          return layoutFraction(*nucleus, style);
        } else if constexpr (std::is_same_v<T, Indirect<Radical>>) {
          return layoutRadical(*nucleus, style);
        } else if constexpr (std::is_same_v<T, Fenced>) {
          return layoutFenced(nucleus, style);
        } else if constexpr (std::is_same_v<T, SizedDelimiter>) {
          return layoutSizedDelimiter(nucleus, style);
        } else if constexpr (std::is_same_v<T, Accent>) {
          return layoutAccent(nucleus, style);
        } else if constexpr (std::is_same_v<T, Bar>) {
          return layoutBar(nucleus, style);
        } else if constexpr (std::is_same_v<T, Brace>) {
          return layoutBrace(nucleus, style);
        } else if constexpr (std::is_same_v<T, Indirect<Array>>) {
          return layoutArray(*nucleus, style);
        } else if constexpr (std::is_same_v<T, Indirect<Framed>>) {
          return layoutFramed(*nucleus, style);
        } else if constexpr (std::is_same_v<T, Cancel>) {
          return layoutCancel(nucleus, style);
        } else if constexpr (std::is_same_v<T, Phantom>) {
          return layoutPhantom(nucleus, style);
        } else if constexpr (std::is_same_v<T, Indirect<ExtensibleArrow>>) {
          return layoutExtensibleArrow(*nucleus, style);
        } else {
          // A nucleus alternative with no branch above fails this assertion at compile time.
          static_assert(std::is_same_v<T, Text>);
          return layoutText(nucleus, style);
        }
      },
      atom.nucleus);
}

Box Layouter::layoutAtom(const Atom& atom, Style style) {
  Box nucleus = layoutNucleus(atom, style);
  const NodeList* sup = atom.superscript ? &*atom.superscript : nullptr;
  const NodeList* sub = atom.subscript ? &*atom.subscript : nullptr;
  // Operators take limits in display style unless told otherwise; \overset and friends always.
  bool limits =
      atom.limits == Limits::Above ||
      (atom.atomClass == AtomClass::Op && atom.limits == Limits::Default && style.isDisplay());
  // Limits::Above stacks scripts in every style; an Op with default limits does so only in display
  // style.
  if (limits && (sup || sub)) return attachLimits(std::move(nucleus), sup, sub, style);
  // Scripts of a character sit by the font's shifts; those of anything else, big operators
  // included, by the extent of what they attach to.
  bool isSymbol = std::holds_alternative<Symbol>(atom.nucleus);
  bool isOperator = atom.atomClass == AtomClass::Op;
  // Only symbol nuclei use the font's script shifts; an Op symbol is told apart because its italic
  // correction is handled differently.
  ScriptBase kind = !isSymbol    ? ScriptBase::Other
                    : isOperator ? ScriptBase::LargeOperator
                                 : ScriptBase::Character;
  if (sup || sub) return attachScripts(std::move(nucleus), kind, sup, sub, style);
  // A lone letter keeps its italic correction, so "f)" does not collide.
  if (kind == ScriptBase::Character) nucleus.width += nucleus.italic;
  return nucleus;
}

}  // namespace corvelo::math
