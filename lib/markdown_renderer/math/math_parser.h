#pragma once
// Strict parser from TeX math source to the node tree: an unknown command, a missing argument,
// an unbalanced brace or environment throws ParseError.

#include <optional>
#include <string>
#include <string_view>

#include "lib/markdown_renderer/math/math_alphabets.h"
#include "lib/markdown_renderer/math/math_lexer.h"
#include "lib/markdown_renderer/math/math_node.h"

namespace corvelo::math {

// A formula and the number of its display, given by \tag.
struct ParsedFormula {
  NodeList body;
  std::optional<NodeList> tag;
};

ParsedFormula parseFormula(std::string_view tex);

class Parser {
 public:
  explicit Parser(std::string_view tex) : lexer_(tex) {}
  ParsedFormula parseAll();

 private:
  // Reads items until a token that ends a list (end of input, "}", "&", "\\", \right,
  // \middle, \end, and "]" when `stopAtBracket`), which it leaves unread.
  NodeList parseList(bool stopAtBracket = false);
  bool endsList(const Token& token, bool stopAtBracket);
  void parseItem(NodeList& list);
  NodeList parseListUntilEndGroup();
  NodeList parseArgument();
  NodeList parseArgumentIn(Alphabet alphabet);
  // "[...]" when it follows, as \sqrt's degree or \xrightarrow's lower label.
  std::optional<NodeList> parseOptionalArgument();
  // A one-letter option such as \cfrac's "[l]": 0 when none follows; throws ParseError when
  // the letter is not one of `allowed`.
  char parseOptionLetter(std::string_view allowed, const char* command);
  void attachScript(NodeList& list, bool superscript);
  void attachPrimes(NodeList& list);
  void addCharacter(NodeList& list, char32_t ch);

  // math_parser_commands.cc
  void parseCommand(NodeList& list, const std::string& name);
  bool parseStructure(NodeList& list, const std::string& name);
  bool parseSpacing(NodeList& list, const std::string& name);
  Atom parseFraction(const std::string& name);
  Atom parseRadical();
  Atom parseFenced();

  // math_parser_text.cc: \text and its relatives, which may hold text commands and formulas.
  static bool isTextCommand(const std::string& name);
  Atom parseText(const std::string& name);
  Atom textAtom(const std::string& raw, const std::string& name);
  void appendText(std::string_view raw, Text font, NodeList& pieces);
  static std::size_t formulaEnd(std::string_view raw, std::size_t start, bool bracketed);
  Atom textFormula(std::string_view tex);

  char32_t parseDelimiter(const char* after);
  Atom parseStacked(const std::string& name);
  Atom parseNegation();
  void parseModulo(NodeList& list, const std::string& name);
  void applyLimits(NodeList& list, Limits limits);

  // math_parser_fractions.cc
  static bool isInfixFraction(const std::string& name);
  Atom parseInfixFraction(const std::string& name, NodeList numerator);
  Atom parseGeneralFraction();
  Atom parseContinuedFraction();

  // math_parser_boxes.cc: frames, strokes, colours, phantoms, arrows, classes, kerns, tags.
  bool parseDecoration(NodeList& list, const std::string& name);
  bool parseFrame(NodeList& list, const std::string& name);
  bool parseColorCommand(NodeList& list, const std::string& name);
  bool parseKern(NodeList& list, const std::string& name);
  bool parseTag(const std::string& name);
  Rgba parseColorArgument();

  // math_parser_environments.cc
  Atom parseEnvironment();
  Atom parseEquation(const std::string& name);
  Atom parseAlignedAt(const std::string& name);
  Atom parseSubstack();
  void parseRows(const std::string& name, Array& array);
  int skipHorizontalRules();

  struct DepthGuard {
    explicit DepthGuard(Parser& parser);
    ~DepthGuard() { --parser.depth_; }
    Parser& parser;
  };

  Lexer lexer_;
  std::optional<NodeList> tag_;
  Alphabet alphabet_ = Alphabet::Math;
  int depth_ = 0;
};

}  // namespace corvelo::math
