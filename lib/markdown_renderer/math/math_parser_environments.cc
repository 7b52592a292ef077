// \begin{...} \end{...}: matrices, cases and alignments.
#include "lib/markdown_renderer/math/math_dimension.h"
#include "lib/markdown_renderer/math/math_error.h"
#include "lib/markdown_renderer/math/math_parser.h"

namespace corvelo::math {
namespace {

// How each environment sets its cells; nullopt for an unknown name.
std::optional<Array> arrayFor(const std::string& name) {
  Array array;
  array.columns = {ColumnAlign::Center};
  auto fenced = [&](char32_t left, char32_t right) {
    array.left = left;
    array.right = right;
    return array;
  };
  if (name == "matrix") return array;
  if (name == "pmatrix") return fenced('(', ')');
  if (name == "bmatrix") return fenced('[', ']');
  if (name == "Bmatrix") return fenced('{', '}');
  if (name == "vmatrix") return fenced('|', '|');
  if (name == "Vmatrix") return fenced(0x2016, 0x2016);
  if (name == "smallmatrix") {
    // amsmath: script-size cells a thick space apart, on a 6 pt baseline distance.
    array.cellStyle = StyleLevel::Script;
    array.columnGapEm = 5.0 / 18;
    array.rowStretch = 0.5;
    array.rowGapEm = 0.1;
    return array;
  }
  if (name == "cases" || name == "rcases" || name == "dcases" || name == "drcases") {
    array.columns = {ColumnAlign::Left};
    array.rowStretch = 1.2;
    if (name[0] == 'd') array.cellStyle = StyleLevel::Display;
    return name.ends_with("rcases") ? fenced(0, '}') : fenced('{', 0);
  }
  array.cellStyle = StyleLevel::Display;
  array.rowGapEm = 0.3;  // amsmath's \jot between display lines
  if (name == "aligned" || name == "align" || name == "align*" || name == "split") {
    array.alternateAlign = true;
    array.columnGapEm = 2;
    return array;
  }
  if (name == "gathered" || name == "gather" || name == "gather*") return array;
  return std::nullopt;
}

// The columns of {array} and {subarray}, and the "|" rules between them.
void parseColumnSpec(const std::string& spec, Array& array) {
  array.columns.clear();
  array.verticalRules.assign(1, 0);
  for (char c : spec) {
    if (c == 'l' || c == 'c' || c == 'r') {
      array.columns.push_back(c == 'l'   ? ColumnAlign::Left
                              : c == 'c' ? ColumnAlign::Center
                                         : ColumnAlign::Right);
      array.verticalRules.push_back(0);
    } else if (c == '|') {
      ++array.verticalRules.back();
    } else if (c != ' ') {
      throw ParseError(std::string("unsupported column type ") + c);
    }
  }
  if (array.columns.empty()) throw ParseError("array without columns");
}

// {subarray}, as \substack makes it: one column in the style around it, lines close together.
Array subarray() {
  Array array;
  array.cellStyle = std::nullopt;
  array.columnGapEm = 0;
  array.rowStretch = 0.5;
  array.rowGapEm = 0.1;
  return array;
}

}  // namespace

Atom Parser::parseEnvironment() {
  std::string name = lexer_.readBracedRaw();
  if (name == "equation" || name == "equation*") return parseEquation(name);
  std::optional<Array> array;
  if (name == "array") {
    array = Array{};
    array->edgePadding = true;
    parseColumnSpec(lexer_.readBracedRaw(), *array);
  } else if (name == "subarray") {
    array = subarray();
    parseColumnSpec(lexer_.readBracedRaw(), *array);
    if (array->columns.size() != 1) throw ParseError("subarray has one column");
  } else if (name == "alignedat" || name == "alignat" || name == "alignat*") {
    return parseAlignedAt(name);
  } else {
    array = arrayFor(name);
  }
  if (!array) throw ParseError("unknown environment " + name);
  parseRows(name, *array);
  // A fenced array counts as a \left ... \right group; a bare one as an ordinary box.
  AtomClass atomClass = array->left || array->right ? AtomClass::Inner : AtomClass::Ord;
  return Atom{atomClass, std::move(*array)};
}

// {alignedat}{n}: n pairs of right- and left-aligned columns, the pairs set close together
// (the source spaces them as it likes).
Atom Parser::parseAlignedAt(const std::string& name) {
  const std::string count = lexer_.readBracedRaw();
  int pairs = 0;
  for (char c : count) {
    if (c == ' ') continue;
    if (c < '0' || c > '9' || pairs > 100) throw ParseError("\\begin{" + name + "} wants a count");
    pairs = pairs * 10 + (c - '0');
  }
  if (pairs == 0) throw ParseError("\\begin{" + name + "} wants a count");
  Array array = *arrayFor("aligned");
  array.columnGapEm = 0;
  parseRows(name, array);
  for (const auto& row : array.rows) {
    if (row.size() > static_cast<std::size_t>(2 * pairs))
      throw ParseError("extra & in \\begin{" + name + "}");
  }
  return Atom{AtomClass::Ord, std::move(array)};
}

// One list, as the body of a display: \\ and & have no place in it.
Atom Parser::parseEquation(const std::string& name) {
  NodeList body = parseList();
  Token token = lexer_.next();
  if (token.kind != TokenKind::Command || token.name != "end") {
    throw ParseError("\\begin{" + name + "} holds one line without &");
  }
  if (lexer_.readBracedRaw() != name) {
    throw ParseError("\\begin{" + name + "} ended by another \\end");
  }
  return Atom{AtomClass::Ord, Group{std::move(body)}};
}

int Parser::skipHorizontalRules() {
  int count = 0;
  while (lexer_.peek().kind == TokenKind::Command && lexer_.peek().name == "hline") {
    lexer_.next();
    ++count;
  }
  return count;
}

// \substack{a \\ b}: rows of a {subarray} in braces.
Atom Parser::parseSubstack() {
  if (lexer_.next().kind != TokenKind::BeginGroup) throw ParseError("missing { after \\substack");
  Array array = subarray();
  array.columns = {ColumnAlign::Center};
  parseRows("", array);
  return Atom{AtomClass::Ord, std::move(array)};
}

// Rows up to \end{name}, or up to "}" when the name is empty.
void Parser::parseRows(const std::string& name, Array& array) {
  std::vector<std::vector<NodeList>>& rows = array.rows;
  rows.assign(1, {});
  array.horizontalRules.assign(1, skipHorizontalRules());
  for (;;) {
    rows.back().push_back(parseList());
    Token token = lexer_.next();
    if (token.kind == TokenKind::AlignTab) continue;
    if (token.kind == TokenKind::Command && token.name == "\\") {
      std::optional<std::string> space = lexer_.readBracketedRaw();
      array.rowSpaces.resize(rows.size());
      if (space) array.rowSpaces.back() = parseDimension(*space, false);
      rows.emplace_back();
      array.horizontalRules.push_back(skipHorizontalRules());
      continue;
    }
    if (name.empty() && token.kind == TokenKind::EndGroup) break;
    if (!name.empty() && token.kind == TokenKind::Command && token.name == "end") {
      if (lexer_.readBracedRaw() != name)
        throw ParseError("\\begin{" + name + "} ended by another \\end");
      break;
    }
    throw ParseError(name.empty() ? "missing } in formula" : "\\begin{" + name + "} without \\end");
  }
  // A "\\" after the last row opens no new one; rules after it go below the last row.
  if (rows.size() > 1 && rows.back().size() == 1 && rows.back()[0].empty()) {
    rows.pop_back();
  } else {
    array.horizontalRules.push_back(0);
  }
}

}  // namespace corvelo::math
