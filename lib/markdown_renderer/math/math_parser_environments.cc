// \begin{...} \end{...}: matrices, cases and alignments.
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
  if (name == "cases") {
    array.columns = {ColumnAlign::Left};
    array.rowStretch = 1.2;
    return fenced('{', 0);
  }
  array.cellStyle = StyleLevel::Display;
  array.rowGapEm = 0.3;  // amsmath's \jot between display lines
  if (name == "aligned" || name == "align" || name == "align*") {
    array.alternateAlign = true;
    array.columnGapEm = 2;
    return array;
  }
  if (name == "gathered" || name == "gather" || name == "gather*") return array;
  return std::nullopt;
}

std::vector<ColumnAlign> parseColumnSpec(const std::string& spec) {
  std::vector<ColumnAlign> columns;
  for (char c : spec) {
    if (c == 'l')
      columns.push_back(ColumnAlign::Left);
    else if (c == 'c')
      columns.push_back(ColumnAlign::Center);
    else if (c == 'r')
      columns.push_back(ColumnAlign::Right);
    else if (c != ' ')
      throw ParseError(std::string("unsupported column type ") + c);
  }
  if (columns.empty()) throw ParseError("array without columns");
  return columns;
}

}  // namespace

Atom Parser::parseEnvironment() {
  std::string name = lexer_.readBracedRaw();
  std::optional<Array> array;
  if (name == "array") {
    array = Array{};
    array->columns = parseColumnSpec(lexer_.readBracedRaw());
  } else {
    array = arrayFor(name);
  }
  if (!array) throw ParseError("unknown environment " + name);
  array->rows = parseRows(name);
  // A fenced array counts as a \left ... \right group; a bare one as an ordinary box.
  AtomClass atomClass = array->left || array->right ? AtomClass::Inner : AtomClass::Ord;
  return Atom{atomClass, std::move(*array)};
}

std::vector<std::vector<NodeList>> Parser::parseRows(const std::string& name) {
  std::vector<std::vector<NodeList>> rows(1);
  for (;;) {
    rows.back().push_back(parseList());
    Token token = lexer_.next();
    if (token.kind == TokenKind::AlignTab) continue;
    if (token.kind == TokenKind::Command && token.name == "\\") {
      rows.emplace_back();
      continue;
    }
    if (token.kind == TokenKind::Command && token.name == "end") {
      if (lexer_.readBracedRaw() != name)
        throw ParseError("\\begin{" + name + "} ended by another \\end");
      break;
    }
    throw ParseError("\\begin{" + name + "} without \\end");
  }
  // A "\\" after the last row opens no new one.
  if (rows.size() > 1 && rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
  return rows;
}

}  // namespace corvelo::math
