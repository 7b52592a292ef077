// \frac and its relatives: \dfrac, \tfrac, the binomials, \genfrac and \cfrac.
#include "lib/markdown_renderer/math/math_dimension.h"
#include "lib/markdown_renderer/math/math_error.h"
#include "lib/markdown_renderer/math/math_parser.h"
#include "lib/markdown_renderer/math/math_symbols.h"

namespace corvelo::math {
namespace {

// True for an empty string or one holding only spaces, tabs, carriage returns and line feeds;
// \genfrac's thickness and style arguments use it to mean "not given".
bool isBlank(const std::string& raw) {
  return raw.find_first_not_of(" \t\r\n") == std::string::npos;
}

// A \genfrac fence: empty for none, else one delimiter as \left takes it.
char32_t fenceOf(const std::string& raw) {
  // The raw argument gets its own Lexer, so its tokens are read apart from the formula's; an End
  // token first means there was nothing to lex, and that gives no fence.
  Lexer lexer(raw);
  Token token = lexer.next();
  if (token.kind == TokenKind::End) return 0;
  std::optional<char32_t> delimiter;
  // Characters and commands go through separate tables; any other token kind leaves delimiter
  // empty and ends in the error below. A "." maps to 0 in delimiterForCharacter, so {.} also gives
  // no fence.
  if (token.kind == TokenKind::Char) delimiter = delimiterForCharacter(token.ch);
  if (token.kind == TokenKind::Command) delimiter = delimiterForCommand(token.name);
  // The delimiter must be the only token: "()" or "\langle x" has a second token and throws.
  if (!delimiter || lexer.next().kind != TokenKind::End) {
    throw ParseError("\\genfrac takes one delimiter on each side");
  }
  return *delimiter;
}

// Maps \genfrac's style argument to a level, or to nullopt when it is blank, so that the fraction
// keeps the surrounding style.
std::optional<StyleLevel> styleOf(const std::string& raw) {
  if (isBlank(raw)) return std::nullopt;
  static constexpr StyleLevel kLevels[] = {StyleLevel::Display, StyleLevel::Text,
                                           StyleLevel::Script, StyleLevel::ScriptScript};
  // Only spaces are trimmed here, and first == last demands that exactly one character remain: "2"
  // and " 2 " pass, while "12" or "1 2" throw.
  std::size_t first = raw.find_first_not_of(" ");
  std::size_t last = raw.find_last_not_of(" ");
  if (first != last || raw[first] < '0' || raw[first] > '3') {
    throw ParseError("\\genfrac takes a style of 0, 1, 2 or 3");
  }
  // The digit indexes kLevels in order, so "0" gives Display and "2" gives Script.
  return kLevels[raw[first] - '0'];
}

}  // namespace

// Both arguments are read before the name is looked at. A leading 'd' (\dfrac, \dbinom) forces
// display style and a leading 't' (\tfrac, \tbinom) forces text style, while \frac and \binom
// force none.
Atom Parser::parseFraction(const std::string& name) {
  Fraction fraction;
  fraction.numerator = parseArgument();
  fraction.denominator = parseArgument();
  if (name[0] == 'd') fraction.forcedStyle = StyleLevel::Display;
  if (name[0] == 't') fraction.forcedStyle = StyleLevel::Text;
  // Any name ending in "binom" drops the rule and fences the stack in parentheses.
  if (name.ends_with("binom")) {
    fraction.rule = false;
    fraction.left = '(';
    fraction.right = ')';
  }
  return Atom{AtomClass::Inner, std::move(fraction)};
}

bool Parser::isInfixFraction(const std::string& name) {
  return name == "over" || name == "atop" || name == "above" || name == "choose" ||
         name == "brace" || name == "brack";
}

// The numerator is whatever the caller already collected in the current group, and the denominator
// is everything from here to where the list ends.
Atom Parser::parseInfixFraction(const std::string& name, NodeList numerator) {
  Fraction fraction;
  fraction.numerator = std::move(numerator);
  if (name == "above") {
    // \above reads a dimension straight after the command. Zero means no rule and leaves thickness
    // unset; a positive amount turns the rule on and stores it as the thickness.
    Space rule = parseDimension(lexer_.readDimensionRaw(), false);
    if (rule.amount < 0) throw ParseError("\\above takes no negative rule");
    fraction.rule = rule.amount > 0;
    if (fraction.rule) fraction.thickness = rule;
  } else {
    // Of the remaining names only \over draws a rule; \atop, \choose, \brace and \brack stack
    // without one.
    fraction.rule = name == "over";
  }
  // The comma operator sets both fences in one statement; these fences do not touch rule, so
  // \choose stacks like \atop inside parentheses.
  if (name == "choose") fraction.left = '(', fraction.right = ')';
  if (name == "brace") fraction.left = '{', fraction.right = '}';
  if (name == "brack") fraction.left = '[', fraction.right = ']';
  // The rest of the group; a second one in it is ambiguous, as in TeX.
  NodeList rest;
  // Items are parsed one at a time until endsList reports the end, so "a \over b + c" takes "b +
  // c" as its denominator. A peeked infix command is rejected before parseItem can consume it.
  while (!endsList(lexer_.peek(), false)) {
    const Token& token = lexer_.peek();
    if (token.kind == TokenKind::Command && isInfixFraction(token.name)) {
      throw ParseError("ambiguous: two of \\over, \\atop, \\choose in one group");
    }
    parseItem(rest);
  }
  fraction.denominator = std::move(rest);
  return Atom{AtomClass::Inner, std::move(fraction)};
}

// \genfrac{left}{right}{thickness}{style}{numerator}{denominator}: an empty thickness is the
// font's rule, 0 none; an empty style keeps the surrounding one.
Atom Parser::parseGeneralFraction() {
  // The six arguments are read strictly in order: the four raw ones through the lexer, then the
  // numerator and denominator parsed as math.
  Fraction fraction;
  fraction.left = fenceOf(lexer_.readBracedRaw());
  fraction.right = fenceOf(lexer_.readBracedRaw());
  std::string thickness = lexer_.readBracedRaw();
  // A blank thickness leaves rule and thickness at the Fraction defaults. An explicit zero amount
  // turns the rule off, and a positive one sets it.
  if (!isBlank(thickness)) {
    Space rule = parseDimension(thickness, false);
    if (rule.amount < 0) throw ParseError("\\genfrac takes no negative rule");
    fraction.rule = rule.amount > 0;
    if (fraction.rule) fraction.thickness = rule;
  }
  fraction.forcedStyle = styleOf(lexer_.readBracedRaw());
  fraction.numerator = parseArgument();
  fraction.denominator = parseArgument();
  return Atom{AtomClass::Inner, std::move(fraction)};
}

// \cfrac[l|c|r]{numerator}{denominator}: the optional letter places the numerator.
Atom Parser::parseContinuedFraction() {
  // Every \cfrac carries the continued flag and a forced display style, whatever the option letter
  // says.
  Fraction fraction;
  fraction.continued = true;
  fraction.forcedStyle = StyleLevel::Display;
  char position = parseOptionLetter("lcr", "cfrac");
  // Only 'l' and 'r' move the numerator; any other letter that parseOptionLetter returns leaves it
  // centred.
  fraction.numeratorAlign = position == 'l'   ? ColumnAlign::Left
                            : position == 'r' ? ColumnAlign::Right
                                              : ColumnAlign::Center;
  fraction.numerator = parseArgument();
  fraction.denominator = parseArgument();
  return Atom{AtomClass::Inner, std::move(fraction)};
}

}  // namespace corvelo::math
