/*
 * Parses TeX math into a NodeList by recursive descent. parseFormula builds a fresh Parser, and
 * parseAll reads the top-level list. parseList calls parseItem until endsList sees a stopper,
 * which it leaves unread so that the construct that opened the list can consume or reject it.
 * Arguments, scripts and groups re-enter parseItem, and each entry holds a DepthGuard on the
 * shared depth_ counter. parseArgumentIn swaps the shared alphabet_ that addCharacter applies to
 * plain characters, and tag_ collects a \tag from any depth for parseAll to return.
 */
#include "lib/markdown_renderer/math/math_parser.h"

#include "lib/markdown_renderer/math/math_error.h"
#include "lib/markdown_renderer/math/math_symbols.h"

namespace corvelo::math {
namespace {

// Deeper nesting than any real formula: past it the source is rejected rather than risking
// the stack.
constexpr int kMaxDepth = 100;

}  // namespace

// Each call gets a new Parser, so tag_, depth_ and alphabet_ start from their defaults and nothing
// carries over between formulas.
ParsedFormula parseFormula(std::string_view tex) {
  return Parser(tex).parseAll();
}

// The increment is undone before throwing because a guard whose constructor throws is never
// destroyed. Without this, depth_ would stay one too high for the rest of the parse.
Parser::DepthGuard::DepthGuard(Parser& p) : parser(p) {
  if (++parser.depth_ > kMaxDepth) {
    --parser.depth_;
    throw ParseError("formula nested too deeply");
  }
}

// parseList stops at any stopper without consuming it, so the token left here shows which
// construct was unmatched. Only End returns normally. tag_ is moved out because parseTag stores a
// \tag there instead of in the list.
ParsedFormula Parser::parseAll() {
  NodeList list = parseList();
  const Token& token = lexer_.peek();
  switch (token.kind) {
    case TokenKind::End:
      return ParsedFormula{std::move(list), std::move(tag_)};
    case TokenKind::EndGroup:
      throw ParseError("unbalanced }");
    case TokenKind::AlignTab:
      throw ParseError("& outside an environment");
    default:
      break;
  }
  if (token.name == "right") throw ParseError("\\right without \\left");
  if (token.name == "middle") throw ParseError("\\middle without \\left");
  if (token.name == "end") throw ParseError("\\end without \\begin");
  throw ParseError("\\\\ outside an environment");
}

// A "]" ends a list only inside an optional argument, so "[a]" elsewhere is read as ordinary
// characters.
bool Parser::endsList(const Token& token, bool stopAtBracket) {
  switch (token.kind) {
    case TokenKind::End:
    case TokenKind::EndGroup:
    case TokenKind::AlignTab:
      return true;
    case TokenKind::Char:
      return stopAtBracket && token.ch == ']';
    case TokenKind::Command:
      return token.name == "right" || token.name == "middle" || token.name == "end" ||
             token.name == "\\";
    default:
      return false;
  }
}

NodeList Parser::parseList(bool stopAtBracket) {
  NodeList list;
  while (!endsList(lexer_.peek(), stopAtBracket)) {
    const Token& token = lexer_.peek();
    // Everything gathered so far becomes the numerator. The list then holds only the fraction atom
    // and is returned at once, so the loop does not keep appending to it.
    if (token.kind == TokenKind::Command && isInfixFraction(token.name)) {
      // TeX's \over and its relatives: all before is the numerator, all after the denominator.
      std::string name = lexer_.next().name;
      Atom fraction = parseInfixFraction(name, std::move(list));
      list = NodeList{std::move(fraction)};
      return list;
    }
    parseItem(list);
  }
  return list;
}

void Parser::parseItem(NodeList& list) {
  // Every item adds one level, including each group, script and single-item argument reached
  // through parseItem, so kMaxDepth bounds the recursion. The guard's destructor releases the
  // level on return and on throw.
  DepthGuard guard(*this);
  Token token = lexer_.next();
  switch (token.kind) {
    case TokenKind::BeginGroup: {
      NodeList body = parseListUntilEndGroup();
      // A braced group becomes one Ord atom. So "{+}" loses the binary class of its content, and a
      // script after "}" attaches to the whole group.
      list.push_back(Atom{AtomClass::Ord, Group{std::move(body)}});
      return;
    }
    case TokenKind::Superscript:
      attachScript(list, true);
      return;
    case TokenKind::Subscript:
      attachScript(list, false);
      return;
    case TokenKind::Command:
      parseCommand(list, token.name);
      return;
    case TokenKind::Char:
      addCharacter(list, token.ch);
      return;
    default:
      throw ParseError("unexpected token in formula");
  }
}

NodeList Parser::parseListUntilEndGroup() {
  NodeList body = parseList();
  // The "}" is consumed only after checking it. Any other stopper here, such as End or "&", means
  // the group was never closed.
  if (lexer_.peek().kind != TokenKind::EndGroup) throw ParseError("missing } in formula");
  lexer_.next();
  return body;
}

void Parser::addCharacter(NodeList& list, char32_t ch) {
  switch (ch) {
    // A prime changes the preceding atom instead of adding a symbol. "~" is a space of a third of
    // an em (false marks em, not mu), and "$" is rejected.
    case '\'':
      attachPrimes(list);
      return;
    case '~':
      list.push_back(Space{1.0 / 3, false});
      return;
    case '$':
      throw ParseError("$ inside a formula");
    default:
      break;
  }
  // Other characters take the class that classifyCharacter gives and the codepoint mapped into the
  // current alphabet_. So inside \mathbf{...} a letter gets the bold alphabet.
  SymbolInfo info = classifyCharacter(ch);
  list.push_back(Atom{info.atomClass, Symbol{mapToAlphabet(info.codepoint, alphabet_)}});
}

// A braced argument yields its contents. Otherwise exactly one item is read, so "\frac12" gets "1"
// and "2". A script marker or a stopper in place of an argument makes "x^^2" and "x^}" errors.
NodeList Parser::parseArgument() {
  const Token& token = lexer_.peek();
  if (token.kind == TokenKind::BeginGroup) {
    lexer_.next();
    return parseListUntilEndGroup();
  }
  if (token.kind == TokenKind::Superscript || token.kind == TokenKind::Subscript ||
      endsList(token, false)) {
    throw ParseError("missing argument in formula");
  }
  NodeList single;
  parseItem(single);
  return single;
}

// Only a "[" that comes next opens the argument. parseList(true) stops at the first "]" at this
// level, so in "[{]}]" the bracket inside braces belongs to the argument.
std::optional<NodeList> Parser::parseOptionalArgument() {
  const Token& token = lexer_.peek();
  if (token.kind != TokenKind::Char || token.ch != '[') return std::nullopt;
  lexer_.next();
  NodeList argument = parseList(true);
  const Token& close = lexer_.peek();
  if (close.kind != TokenKind::Char || close.ch != ']') throw ParseError("missing ] in formula");
  lexer_.next();
  return argument;
}

// After "[", exactly two more tokens are read, so "[tb]" fails because "b" is not "]". Characters
// at or above 0x80 are rejected before the narrowing cast, so a wide character cannot alias an
// allowed letter.
char Parser::parseOptionLetter(std::string_view allowed, const char* command) {
  const Token& open = lexer_.peek();
  if (open.kind != TokenKind::Char || open.ch != '[') return 0;
  lexer_.next();
  Token letter = lexer_.next();
  Token close = lexer_.next();
  if (letter.kind != TokenKind::Char || letter.ch >= 0x80 ||
      allowed.find(static_cast<char>(letter.ch)) == std::string_view::npos ||
      close.kind != TokenKind::Char || close.ch != ']') {
    throw ParseError(std::string("bad option of \\") + command);
  }
  return static_cast<char>(letter.ch);
}

// The outer alphabet is restored on both the return and the exception path, so \mathbf{\mathit{x}}
// leaves bold in force after the inner argument ends.
NodeList Parser::parseArgumentIn(Alphabet alphabet) {
  Alphabet outer = alphabet_;
  alphabet_ = alphabet;
  try {
    NodeList body = parseArgument();
    alphabet_ = outer;
    return body;
  } catch (...) {
    alphabet_ = outer;
    throw;
  }
}

namespace {

// The atom that a script attaches to: the last one, or a new empty one (as in "{}^2" or "^2").
Atom& scriptBase(NodeList& list) {
  // A script at the start of a list, or after a non-atom node such as a Space or StyleSwitch, gets
  // an empty Ord group as its base.
  if (list.empty() || !std::holds_alternative<Atom>(list.back())) {
    list.push_back(Atom{AtomClass::Ord, Group{}});
  }
  return std::get<Atom>(list.back());
}

}  // namespace

// "x^a_b" fills both slots of one atom, while "x^a^b" throws because the superscript slot is
// already set.
void Parser::attachScript(NodeList& list, bool superscript) {
  NodeList script = parseArgument();
  Atom& base = scriptBase(list);
  auto& slot = superscript ? base.superscript : base.subscript;
  if (slot) throw ParseError(superscript ? "double superscript" : "double subscript");
  slot = std::move(script);
}

// For "f''^2", f is moved into a new group followed by two prime symbols. That group has no
// superscript, so ^2 attaches to it. "f^2'" throws because f already has a superscript.
void Parser::attachPrimes(NodeList& list) {
  Atom& base = scriptBase(list);
  if (base.superscript) throw ParseError("double superscript");
  // The font's prime is drawn raised already, so it follows the base at full size (a
  // following superscript then sits beside it), instead of being a superscript itself.
  NodeList primed;
  // base refers into list, so it is moved out before pop_back destroys that element.
  primed.push_back(std::move(base));
  list.pop_back();
  primed.push_back(Atom{AtomClass::Ord, Symbol{0x2032}});
  while (lexer_.peek().kind == TokenKind::Char && lexer_.peek().ch == '\'') {
    lexer_.next();
    primed.push_back(Atom{AtomClass::Ord, Symbol{0x2032}});
  }
  list.push_back(Atom{AtomClass::Ord, Group{std::move(primed)}});
}

}  // namespace corvelo::math
