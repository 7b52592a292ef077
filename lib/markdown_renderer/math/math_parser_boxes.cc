// Frames, strokes, colours, phantoms, extensible arrows, class changes, kerns and tags.
#include <unordered_map>

#include "lib/markdown_renderer/math/math_dimension.h"
#include "lib/markdown_renderer/math/math_error.h"
#include "lib/markdown_renderer/math/math_parser.h"

namespace corvelo::math {
namespace {

// Returns a pointer into a function-local static map, valid for the whole program, or null for any
// other name. The lookups below follow the same pattern.
const AtomClass* findClassCommand(const std::string& name) {
  static const std::unordered_map<std::string, AtomClass> kClasses = {
      {"mathord", AtomClass::Ord},     {"mathop", AtomClass::Op},
      {"mathbin", AtomClass::Bin},     {"mathrel", AtomClass::Rel},
      {"mathopen", AtomClass::Open},   {"mathclose", AtomClass::Close},
      {"mathpunct", AtomClass::Punct}, {"mathinner", AtomClass::Inner},
  };
  auto it = kClasses.find(name);
  return it == kClasses.end() ? nullptr : &it->second;
}

// The arrows that stretch under and over their labels, each from a glyph the font can grow.
const char32_t* findExtensibleArrow(const std::string& name) {
  static const std::unordered_map<std::string, char32_t> kArrows = {
      {"xrightarrow", 0x2192},         {"xleftarrow", 0x2190},
      {"xleftrightarrow", 0x2194},     {"xRightarrow", 0x21D2},
      {"xLeftarrow", 0x21D0},          {"xLeftrightarrow", 0x21D4},
      {"xmapsto", 0x21A6},             {"xhookrightarrow", 0x21AA},
      {"xhookleftarrow", 0x21A9},      {"xrightharpoonup", 0x21C0},
      {"xrightharpoondown", 0x21C1},   {"xleftharpoonup", 0x21BC},
      {"xleftharpoondown", 0x21BD},    {"xrightleftharpoons", 0x21CC},
      {"xleftrightharpoons", 0x21CB},  {"xlongequal", '='},
  };
  auto it = kArrows.find(name);
  return it == kArrows.end() ? nullptr : &it->second;
}

// Which of the argument's width, height and depth a Phantom keeps, whether its ink is drawn, and
// inkShift: -1 for the llap forms, -0.5 for clap, 0 for rlap.
struct PhantomInfo {
  bool ink, width, height, depth;
  double inkShift = 0;
};

const PhantomInfo* findPhantom(const std::string& name) {
  // The phantom forms keep dimensions but draw no ink. smash keeps ink and width but drops height
  // and depth. The lap forms draw ink and keep height and depth but drop width.
  static const std::unordered_map<std::string, PhantomInfo> kPhantoms = {
      {"phantom", {false, true, true, true}},
      {"hphantom", {false, true, false, false}},
      {"vphantom", {false, false, true, true}},
      {"smash", {true, true, false, false}},
      {"llap", {true, false, true, true, -1}},
      {"mathllap", {true, false, true, true, -1}},
      {"rlap", {true, false, true, true, 0}},
      {"mathrlap", {true, false, true, true, 0}},
      {"clap", {true, false, true, true, -0.5}},
      {"mathclap", {true, false, true, true, -0.5}},
  };
  auto it = kPhantoms.find(name);
  return it == kPhantoms.end() ? nullptr : &it->second;
}

// The class of a group made of one atom is that atom's (\textcolor{red}{+} stays binary).
AtomClass classOfBody(const NodeList& body) {
  // Only Atom nodes count, so a ColorSwitch or Space does not affect the class. For [ColorSwitch,
  // +] the class is Bin, and two or more atoms give Ord.
  const Atom* only = nullptr;
  for (const Node& node : body) {
    if (const Atom* atom = std::get_if<Atom>(&node)) {
      if (only) return AtomClass::Ord;
      only = atom;
    }
  }
  return only ? only->atomClass : AtomClass::Ord;
}

}  // namespace

// Returns false for names it does not know, so parseCommand can report an unknown command. \notag
// and \nonumber are consumed here and add nothing.
bool Parser::parseDecoration(NodeList& list, const std::string& name) {
  if (parseFrame(list, name) || parseColorCommand(list, name) || parseKern(list, name) ||
      parseTag(name)) {
    return true;
  }
  // xcancel sets the first two flags, cancel only the first, bcancel only the second, and sout
  // only the third.
  if (name == "cancel" || name == "bcancel" || name == "xcancel" || name == "sout") {
    bool across = name == "sout";
    list.push_back(Atom{AtomClass::Ord, Cancel{parseArgument(), !across && name != "bcancel",
                                               !across && name != "cancel", across}});
  } else if (name == "mathstrut") {
    // As tall and deep as a parenthesis, and no wider than nothing.
    NodeList paren{Atom{AtomClass::Open, Symbol{'('}}};
    list.push_back(Atom{AtomClass::Ord, Phantom{std::move(paren), false, false, true, true}});
  } else if (const PhantomInfo* phantom = findPhantom(name)) {
    // \smash[t] drops only the height, \smash[b] only the depth.
    PhantomInfo info = *phantom;
    // Plain \smash drops height and depth. With "[t]", depth is kept again so only height goes.
    // With "[b]", height is kept. The option is read before the argument because it comes first in
    // the source.
    if (name == "smash") {
      char side = parseOptionLetter("tb", "smash");
      if (side == 't') info.depth = true;
      if (side == 'b') info.height = true;
    }
    list.push_back(Atom{AtomClass::Ord, Phantom{parseArgument(), info.ink, info.width,
                                                info.height, info.depth, info.inkShift}});
  } else if (const char32_t* arrow = findExtensibleArrow(name)) {
    // Read in source order, as in \xrightarrow[n]{f}: the lower label comes from the optional
    // brackets and the upper from the braces. The arrow is a relation.
    ExtensibleArrow stretched;
    stretched.codepoint = *arrow;
    stretched.below = parseOptionalArgument();
    stretched.above = parseArgument();
    list.push_back(Atom{AtomClass::Rel, std::move(stretched)});
  } else if (const AtomClass* atomClass = findClassCommand(name)) {
    NodeList body = parseArgument();
    // One plain symbol stays a symbol, so \mathop{\star} is centred and grown like \sum.
    const Atom* only = body.size() == 1 ? std::get_if<Atom>(&body[0]) : nullptr;
    if (only && std::holds_alternative<Symbol>(only->nucleus) && !only->superscript &&
        !only->subscript) {
      list.push_back(Atom{*atomClass, only->nucleus});
    } else {
      list.push_back(Atom{*atomClass, Group{std::move(body)}});
    }
  } else {
    return false;
  }
  return true;
}

bool Parser::parseFrame(NodeList& list, const std::string& name) {
  Framed framed;
  // The StyleSwitch comes first in the framed body so that it governs the grouped argument after
  // it. \fbox and the colour boxes read their argument as text through parseText.
  if (name == "boxed") {
    // amsmath sets the boxed formula in display style.
    framed.body.push_back(StyleSwitch{StyleLevel::Display});
    framed.body.push_back(Atom{AtomClass::Ord, Group{parseArgument()}});
  } else if (name == "fbox") {
    framed.body.push_back(parseText("text"));
  } else if (name == "colorbox") {
    // \colorbox fills without a rule. \fcolorbox reads the rule colour and then the background, in
    // that argument order.
    framed.rule = false;
    framed.background = parseColorArgument();
    framed.body.push_back(parseText("text"));
  } else if (name == "fcolorbox") {
    framed.ruleColor = parseColorArgument();
    framed.background = parseColorArgument();
    framed.body.push_back(parseText("text"));
  } else {
    return false;
  }
  list.push_back(Atom{AtomClass::Ord, std::move(framed)});
  return true;
}

Rgba Parser::parseColorArgument() {
  // The colour is taken as raw braced text, not parsed as math, so a colour name reaches
  // parseColor unchanged. An unknown spec throws with the spec in the message.
  std::string spec = lexer_.readBracedRaw();
  std::optional<Rgba> color = parseColor(spec);
  if (!color) throw ParseError("unknown colour " + spec);
  return *color;
}

bool Parser::parseColorCommand(NodeList& list, const std::string& name) {
  if (name == "color") {
    // A switch: the rest of the group takes the colour.
    list.push_back(ColorSwitch{parseColorArgument()});
  } else if (name == "textcolor") {
    // \textcolor puts the switch at the head of its own group, so unlike \color it colours only
    // the argument. The group keeps the argument's class when the argument is a single atom.
    Rgba color = parseColorArgument();
    NodeList body{ColorSwitch{color}};
    for (Node& node : parseArgument()) body.push_back(std::move(node));
    AtomClass atomClass = classOfBody(body);
    list.push_back(Atom{atomClass, Group{std::move(body)}});
  } else {
    return false;
  }
  return true;
}

bool Parser::parseKern(NodeList& list, const std::string& name) {
  if (name == "hspace") {
    // \hspace* differs only at a line break, which a formula has none of.
    if (lexer_.peek().kind == TokenKind::Char && lexer_.peek().ch == '*') lexer_.next();
    // \hspace reads a braced dimension, while \kern and \hskip read one without braces.
    // parseDimension's second argument is true only for the m-prefixed forms.
    list.push_back(parseDimension(lexer_.readBracedRaw(), false));
  } else if (name == "kern" || name == "hskip") {
    list.push_back(parseDimension(lexer_.readDimensionRaw(), false));
  } else if (name == "mkern" || name == "mskip") {
    list.push_back(parseDimension(lexer_.readDimensionRaw(), true));
  } else {
    return false;
  }
  return true;
}

bool Parser::parseTag(const std::string& name) {
  if (name == "notag" || name == "nonumber") return true;
  if (name != "tag") return false;
  // tag_ belongs to the whole formula, not the current list, so a \tag nested in a group still
  // reaches parseAll's result. A second \tag anywhere throws.
  if (tag_) throw ParseError("more than one \\tag in a formula");
  // \tag{1} shows "(1)", \tag*{A} just "A".
  bool bare = lexer_.peek().kind == TokenKind::Char && lexer_.peek().ch == '*';
  if (bare) lexer_.next();
  std::string label = lexer_.readBracedRaw();
  // The label is raw text, not math, so "\tag{3a}" becomes the text "(3a)" through textAtom.
  tag_ = NodeList{textAtom(bare ? label : "(" + label + ")", "tag")};
  return true;
}

}  // namespace corvelo::math
