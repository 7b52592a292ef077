// The control sequences of the math parser.
#include <unordered_map>

#include "lib/markdown_renderer/math/math_error.h"
#include "lib/markdown_renderer/math/math_parser.h"
#include "lib/markdown_renderer/math/math_symbols.h"

namespace corvelo::math {
namespace {

// The accent's codepoint, and stretchy, which is set only for the wide forms.
struct AccentInfo {
  char32_t codepoint;
  bool stretchy;
};

const AccentInfo* findAccent(const std::string& name) {
  // widehat, widetilde and widecheck share codepoints with hat, tilde and check and differ only in
  // stretchy.
  static const std::unordered_map<std::string, AccentInfo> kAccents = {
      {"hat", {0x302, false}},      {"widehat", {0x302, true}},   {"check", {0x30C, false}},
      {"tilde", {0x303, false}},    {"widetilde", {0x303, true}}, {"acute", {0x301, false}},
      {"grave", {0x300, false}},    {"dot", {0x307, false}},      {"ddot", {0x308, false}},
      {"breve", {0x306, false}},    {"bar", {0x304, false}},      {"vec", {0x20D7, false}},
      {"mathring", {0x30A, false}}, {"widecheck", {0x30C, true}},
  };
  auto it = kAccents.find(name);
  return it == kAccents.end() ? nullptr : &it->second;
}

// over puts the sign above the argument, otherwise below it.
struct StretchedSign {
  char32_t codepoint;
  bool over;
};

// Arrows and brackets stretched over or under what follows.
const StretchedSign* findStretchedSign(const std::string& name) {
  static const std::unordered_map<std::string, StretchedSign> kSigns = {
      {"overrightarrow", {0x2192, true}},       {"overleftarrow", {0x2190, true}},
      {"overleftrightarrow", {0x2194, true}},   {"Overrightarrow", {0x21D2, true}},
      {"overrightharpoon", {0x21C0, true}},     {"overleftharpoon", {0x21BC, true}},
      {"underrightarrow", {0x2192, false}},     {"underleftarrow", {0x2190, false}},
      {"underleftrightarrow", {0x2194, false}}, {"overgroup", {0x23E0, true}},
      {"undergroup", {0x23E1, false}},
  };
  auto it = kSigns.find(name);
  return it == kSigns.end() ? nullptr : &it->second;
}

const Alphabet* findAlphabet(const std::string& name) {
  // Several names share one alphabet, for example \mathbb and \Bbb, or \boldsymbol, \bm and \pmb.
  static const std::unordered_map<std::string, Alphabet> kAlphabets = {
      {"mathrm", Alphabet::Upright},      {"mathit", Alphabet::Italic},
      {"mathbf", Alphabet::Bold},         {"boldsymbol", Alphabet::BoldItalic},
      {"bm", Alphabet::BoldItalic},       {"pmb", Alphabet::BoldItalic},
      {"Bbb", Alphabet::DoubleStruck},    {"bold", Alphabet::Bold},
      {"frak", Alphabet::Fraktur},        {"mathnormal", Alphabet::Math},
      {"mathbb", Alphabet::DoubleStruck}, {"mathcal", Alphabet::Script},
      {"mathscr", Alphabet::Script},      {"mathfrak", Alphabet::Fraktur},
      {"mathsf", Alphabet::SansSerif},    {"mathtt", Alphabet::Monospace},
  };
  auto it = kAlphabets.find(name);
  return it == kAlphabets.end() ? nullptr : &it->second;
}

// Explicit spaces: in mu (eighteenths of an em) unless marked as em.
const Space* findSpace(const std::string& name) {
  // 3, 4 and 5 mu are the thin, medium and thick spaces, and negative entries pull neighbours
  // together. Em-based entries range from a third of an em to \qquad's 2 em.
  static const std::unordered_map<std::string, Space> kSpaces = {
      {",", {3, true}},
      {"thinspace", {3, true}},
      {":", {4, true}},
      {">", {4, true}},
      {"medspace", {4, true}},
      {";", {5, true}},
      {"thickspace", {5, true}},
      {"!", {-3, true}},
      {"negthinspace", {-3, true}},
      {"negmedspace", {-4, true}},
      {"negthickspace", {-5, true}},
      {"quad", {1, false}},
      {"qquad", {2, false}},
      {" ", {1.0 / 3, false}},
      {"space", {1.0 / 3, false}},
      {"nobreakspace", {1.0 / 3, false}},
      {"enspace", {0.5, false}},
      {"enskip", {0.5, false}},
  };
  auto it = kSpaces.find(name);
  return it == kSpaces.end() ? nullptr : &it->second;
}

const StyleLevel* findStyle(const std::string& name) {
  static const std::unordered_map<std::string, StyleLevel> kStyles = {
      {"displaystyle", StyleLevel::Display},
      {"textstyle", StyleLevel::Text},
      {"scriptstyle", StyleLevel::Script},
      {"scriptscriptstyle", StyleLevel::ScriptScript},
  };
  auto it = kStyles.find(name);
  return it == kStyles.end() ? nullptr : &it->second;
}

// innerEm is the height the delimiter covers in em, and atomClass is the class given by the
// suffix.
struct BigInfo {
  double innerEm;
  AtomClass atomClass;
};

// \big and its relatives: the height each covers (plain TeX's 8.5, 11.5, 14.5 and 17.5 pt at
// 10 pt), and the class its suffix gives.
const BigInfo* findBig(const std::string& name) {
  // Built once by crossing four sizes with four suffixes into 16 names such as "bigl", "Bigr" and
  // "biggm". At 10 pt per em, 8.5 pt becomes 0.85.
  static const std::unordered_map<std::string, BigInfo> kBigs = [] {
    std::unordered_map<std::string, BigInfo> bigs;
    const std::pair<const char*, double> sizes[] = {
        {"big", 0.85}, {"Big", 1.15}, {"bigg", 1.45}, {"Bigg", 1.75}};
    const std::pair<const char*, AtomClass> suffixes[] = {{"", AtomClass::Ord},
                                                          {"l", AtomClass::Open},
                                                          {"r", AtomClass::Close},
                                                          {"m", AtomClass::Rel}};
    for (const auto& [size, innerEm] : sizes) {
      for (const auto& [suffix, atomClass] : suffixes) {
        bigs.emplace(std::string(size) + suffix, BigInfo{innerEm, atomClass});
      }
    }
    return bigs;
  }();
  auto it = kBigs.find(name);
  return it == kBigs.end() ? nullptr : &it->second;
}

// The upright letters of a function name, a thin space where the name has a blank ("lim sup").
NodeList uprightWord(std::string_view word) {
  NodeList letters;
  for (char c : word) {
    if (c == ' ') {
      letters.push_back(Space{3, true});
    } else {
      letters.push_back(Atom{AtomClass::Ord, Symbol{mapToAlphabet(c, Alphabet::Upright)}});
    }
  }
  return letters;
}

}  // namespace

// Lookup order decides meaning: symbols first, then named functions, then spacing, structures and
// decorations. A name in two tables takes the earlier one.
void Parser::parseCommand(NodeList& list, const std::string& name) {
  if (const SymbolInfo* symbol = findSymbolCommand(name)) {
    // Padded symbols get a 5 mu space on each side.
    if (symbol->padded) list.push_back(Space{5, true});
    Atom atom{symbol->atomClass, Symbol{mapToAlphabet(symbol->codepoint, alphabet_)}};
    // An Op symbol whose entry lacks limitsInDisplay is set to Limits::Scripts. Other operators
    // keep the Atom's default limits.
    if (symbol->atomClass == AtomClass::Op && !symbol->limitsInDisplay)
      atom.limits = Limits::Scripts;
    list.push_back(std::move(atom));
    if (symbol->padded) list.push_back(Space{5, true});
    return;
  }
  if (const FunctionInfo* function = findFunction(name)) {
    // A function such as \sin becomes an Op atom over the upright letters of its text, so it is
    // spaced as an operator.
    Atom atom{AtomClass::Op, Group{uprightWord(function->text)}};
    if (!function->limitsInDisplay) atom.limits = Limits::Scripts;
    list.push_back(std::move(atom));
    return;
  }
  if (parseSpacing(list, name) || parseStructure(list, name) || parseDecoration(list, name)) return;
  throw ParseError("unknown command \\" + name);
}

bool Parser::parseSpacing(NodeList& list, const std::string& name) {
  if (const Space* space = findSpace(name)) {
    list.push_back(*space);
    return true;
  }
  if (const StyleLevel* style = findStyle(name)) {
    list.push_back(StyleSwitch{*style});
    return true;
  }
  if (name == "nobreak" || name == "allowbreak") return true;  // a formula has no line breaks
  // These change the atom already at the end of the list, so they must follow the operator
  // directly: "\sum\limits" works, but "\limits" alone throws.
  if (name == "limits" || name == "nolimits") {
    applyLimits(list, name == "limits" ? Limits::Above : Limits::Scripts);
    return true;
  }
  return false;
}

bool Parser::parseStructure(NodeList& list, const std::string& name) {
  if (name == "frac" || name == "dfrac" || name == "tfrac" || name == "binom" || name == "dbinom" ||
      name == "tbinom") {
    list.push_back(parseFraction(name));
  } else if (name == "genfrac") {
    list.push_back(parseGeneralFraction());
  } else if (name == "cfrac") {
    list.push_back(parseContinuedFraction());
  } else if (name == "substack") {
    list.push_back(parseSubstack());
  } else if (name == "sqrt") {
    list.push_back(parseRadical());
  } else if (name == "left") {
    list.push_back(parseFenced());
  } else if (name == "begin") {
    list.push_back(parseEnvironment());
  } else if (isTextCommand(name)) {
    list.push_back(parseText(name));
  } else if (const Alphabet* alphabet = findAlphabet(name)) {
    // parseArgumentIn switches alphabet_ for the argument only, and the result is grouped as a
    // single Ord.
    list.push_back(Atom{AtomClass::Ord, Group{parseArgumentIn(*alphabet)}});
  } else if (name == "operatorname" || name == "operatornamewithlimits") {
    // \operatorname* takes limits in display style like \lim.
    const Token& star = lexer_.peek();
    // The star is consumed before the argument is read. The starred form and
    // \operatornamewithlimits get Limits::Default, and the plain form is fixed to Scripts.
    bool limits = star.kind == TokenKind::Char && star.ch == '*';
    if (limits) lexer_.next();
    limits = limits || name == "operatornamewithlimits";
    Atom atom{AtomClass::Op, Group{parseArgumentIn(Alphabet::Upright)}};
    atom.limits = limits ? Limits::Default : Limits::Scripts;
    list.push_back(std::move(atom));
  } else if (const AccentInfo* accent = findAccent(name)) {
    list.push_back(
        Atom{AtomClass::Ord, Accent{accent->codepoint, accent->stretchy, parseArgument()}});
  } else if (name == "overline" || name == "underline" || name == "underbar") {
    list.push_back(Atom{AtomClass::Ord, Bar{name == "overline", parseArgument()}});
  } else if (name == "overbrace" || name == "underbrace") {
    bool over = name == "overbrace";
    Atom atom{AtomClass::Op, Brace{over, parseArgument(), over ? U'\u23DE' : U'\u23DF'}};
    atom.limits = Limits::Above;
    list.push_back(std::move(atom));
  } else if (const StretchedSign* sign = findStretchedSign(name)) {
    // Stretched signs are Ord atoms, unlike braces, so scripts after them stay ordinary.
    list.push_back(Atom{AtomClass::Ord, Brace{sign->over, parseArgument(), sign->codepoint}});
  } else if (name == "overset" || name == "underset" || name == "stackrel") {
    list.push_back(parseStacked(name));
  } else if (name == "not") {
    list.push_back(parseNegation());
  } else if (name == "bmod" || name == "pmod" || name == "mod") {
    parseModulo(list, name);
  } else if (const BigInfo* big = findBig(name)) {
    char32_t delimiter = parseDelimiter("\\big");
    list.push_back(Atom{big->atomClass, SizedDelimiter{delimiter, big->innerEm}});
  } else {
    return false;
  }
  return true;
}

// The label is read first and the base second, in source order. The label goes into the subscript
// for underset and into the superscript otherwise, and Limits::Above stacks it.
Atom Parser::parseStacked(const std::string& name) {
  NodeList label = parseArgument();
  NodeList base = parseArgument();
  // The stack takes the class of what it is stacked on (\overset{!}{=} is a relation).
  AtomClass atomClass = AtomClass::Rel;
  // \stackrel is always a relation. overset and underset take the class of a single-atom base, and
  // Ord otherwise.
  if (name != "stackrel") {
    atomClass = base.size() == 1 && std::holds_alternative<Atom>(base[0])
                    ? std::get<Atom>(base[0]).atomClass
                    : AtomClass::Ord;
  }
  Atom atom{atomClass, Group{std::move(base)}};
  (name == "underset" ? atom.subscript : atom.superscript) = std::move(label);
  atom.limits = Limits::Above;
  return atom;
}

Atom Parser::parseNegation() {
  // The lookup key is a command's name or a single ASCII character, so "\not=" looks up "=" and
  // "\not\in" looks up "in". Any other token gives an empty name.
  Token token = lexer_.next();
  std::string name = token.kind == TokenKind::Command ? token.name
                     : token.kind == TokenKind::Char && token.ch < 0x80
                         ? std::string(1, static_cast<char>(token.ch))
                         : std::string();
  const SymbolInfo* negated = findNegation(name);
  if (!negated) throw ParseError("\\not before something it cannot negate");
  return Atom{negated->atomClass, Symbol{negated->codepoint}};
}

void Parser::parseModulo(NodeList& list, const std::string& name) {
  NodeList word = uprightWord("mod");
  // \bmod is a binary atom with no explicit spaces. \mod and \pmod add 18 mu (one quad) before the
  // word and 6 mu between the word and the argument, and \pmod also wraps the word and argument in
  // parentheses.
  if (name == "bmod") {
    list.push_back(Atom{AtomClass::Bin, Group{std::move(word)}});
    return;
  }
  // amsmath's display spacing: a quad before, a third of one before the argument.
  list.push_back(Space{18, true});
  if (name == "pmod") list.push_back(Atom{AtomClass::Open, Symbol{'('}});
  list.push_back(Atom{AtomClass::Ord, Group{std::move(word)}});
  list.push_back(Space{6, true});
  list.push_back(Atom{AtomClass::Ord, Group{parseArgument()}});
  if (name == "pmod") list.push_back(Atom{AtomClass::Close, Symbol{')'}});
}

void Parser::applyLimits(NodeList& list, Limits limits) {
  // The check rejects an empty list, a non-atom last node and a non-Op atom.
  if (list.empty() || !std::holds_alternative<Atom>(list.back()) ||
      std::get<Atom>(list.back()).atomClass != AtomClass::Op) {
    throw ParseError("\\limits and \\nolimits follow an operator only");
  }
  std::get<Atom>(list.back()).limits = limits;
}

Atom Parser::parseRadical() {
  Radical radical;
  // The degree comes from the optional brackets before the braced radicand, as in \sqrt[3]{x}.
  radical.degree = parseOptionalArgument();
  radical.radicand = parseArgument();
  return Atom{AtomClass::Ord, std::move(radical)};
}

// `after` names the command in the error message. A token that is neither a Char nor a Command,
// such as end of input, leaves delimiter empty and throws.
char32_t Parser::parseDelimiter(const char* after) {
  Token token = lexer_.next();
  std::optional<char32_t> delimiter;
  if (token.kind == TokenKind::Char) delimiter = delimiterForCharacter(token.ch);
  if (token.kind == TokenKind::Command) delimiter = delimiterForCommand(token.name);
  if (!delimiter) throw ParseError(std::string("missing delimiter after ") + after);
  return *delimiter;
}

Atom Parser::parseFenced() {
  Fenced fenced;
  // Each \middle closes the current part and adds a delimiter, so "\left( a \middle| b \right)"
  // gives parts [a] and [b] with three delimiters. Any other stopper, such as "}" or end of input,
  // throws.
  fenced.delimiters.push_back(parseDelimiter("\\left"));
  for (;;) {
    fenced.parts.push_back(parseList());
    const Token& token = lexer_.peek();
    if (token.kind != TokenKind::Command || (token.name != "right" && token.name != "middle")) {
      throw ParseError("\\left without \\right");
    }
    bool right = token.name == "right";
    lexer_.next();
    fenced.delimiters.push_back(parseDelimiter(right ? "\\right" : "\\middle"));
    if (right) return Atom{AtomClass::Inner, std::move(fenced)};
  }
}

}  // namespace corvelo::math
