#pragma once
// Strict parser from TeX math source to the node tree: an unknown command, a missing argument,
// an unbalanced brace or environment throws ParseError.

#include <string>
#include <string_view>

#include "lib/markdown_renderer/math/math_alphabets.h"
#include "lib/markdown_renderer/math/math_lexer.h"
#include "lib/markdown_renderer/math/math_node.h"

namespace corvelo::math {

NodeList parseFormula(std::string_view tex);

class Parser {
 public:
  explicit Parser(std::string_view tex) : lexer_(tex) {}
  NodeList parseAll();

 private:
  // Reads items until a token that ends a list (end of input, "}", "&", "\\", \right,
  // \middle, \end, and "]" when `stopAtBracket`), which it leaves unread.
  NodeList parseList(bool stopAtBracket = false);
  bool endsList(const Token& token, bool stopAtBracket);
  void parseItem(NodeList& list);
  NodeList parseListUntilEndGroup();
  NodeList parseArgument();
  NodeList parseArgumentIn(Alphabet alphabet);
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
  Atom parseText(const std::string& name);
  char32_t parseDelimiter(const char* after);
  Atom parseStacked(const std::string& name);
  Atom parseNegation();
  void parseModulo(NodeList& list, const std::string& name);
  void applyLimits(NodeList& list, Limits limits);

  // math_parser_environments.cc
  Atom parseEnvironment();
  std::vector<std::vector<NodeList>> parseRows(const std::string& name);

  struct DepthGuard {
    explicit DepthGuard(Parser& parser);
    ~DepthGuard() { --parser.depth_; }
    Parser& parser;
  };

  Lexer lexer_;
  Alphabet alphabet_ = Alphabet::Math;
  int depth_ = 0;
};

}  // namespace corvelo::math
