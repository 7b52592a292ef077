// \text and its relatives: runs of text, the text commands inside them (\textbf{...} within
// \textsf{...} sets bold sans), text spaces, and formulas between "$" and "$" or "\(" and "\)".
#include <glib.h>

#include <optional>

#include "lib/markdown_renderer/math/math_error.h"
#include "lib/markdown_renderer/math/math_parser.h"

namespace corvelo::math {
namespace {

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The font a text command sets inside text in `outer`'s font; none for any other command.
std::optional<Text> fontOf(std::string_view name, const Text& outer) {
  Text font;
  font.bold = outer.bold;
  font.italic = outer.italic;
  font.family = outer.family;
  if (name == "text" || name == "mbox" || name == "hbox") return font;
  if (name == "textnormal") return Text{};
  if (name == "textrm") {
    font.family = TextFamily::Roman;
  } else if (name == "textsf") {
    font.family = TextFamily::Sans;
  } else if (name == "texttt") {
    font.family = TextFamily::Mono;
  } else if (name == "textbf") {
    font.bold = true;
  } else if (name == "textmd") {
    font.bold = false;
  } else if (name == "textit") {
    font.italic = true;
  } else if (name == "textup") {
    font.italic = false;
  } else if (name == "emph") {
    font.italic = !outer.italic;  // emphasis inside italics is upright
  } else {
    return std::nullopt;
  }
  return font;
}

// The spaces that text may hold, in em of its size.
std::optional<double> textSpaceEm(std::string_view name) {
  if (name == "quad") return 1.0;
  if (name == "qquad") return 2.0;
  if (name == "enspace") return 0.5;
  if (name == "," || name == "thinspace") return 3.0 / 18;
  if (name == ":" || name == "medspace") return 4.0 / 18;
  if (name == ";" || name == "thickspace") return 5.0 / 18;
  if (name == "!" || name == "negthinspace") return -3.0 / 18;
  return std::nullopt;
}

// Where the group that opens at raw[open] closes; npos when it does not.
std::size_t groupEnd(std::string_view raw, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < raw.size(); ++i) {
    if (raw[i] == '\\') {
      ++i;  // an escaped brace does not count
    } else if (raw[i] == '{') {
      ++depth;
    } else if (raw[i] == '}' && --depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

bool Parser::isTextCommand(const std::string& name) {
  return fontOf(name, Text{}).has_value();
}

Atom Parser::parseText(const std::string& name) {
  return textAtom(lexer_.readBracedRaw(), name);
}

Atom Parser::textAtom(const std::string& raw, const std::string& name) {
  // Pango shows invalid UTF-8 as garbage after a warning; the source is malformed.
  if (!g_utf8_validate(raw.data(), static_cast<gssize>(raw.size()), nullptr)) {
    throw ParseError("invalid UTF-8 in \\" + name);
  }
  const Text font = fontOf(name, Text{}).value_or(Text{});  // a \tag's label is roman
  NodeList pieces;  // runs of text, spaces and the formulas between them
  appendText(raw, font, pieces);
  if (pieces.empty()) return Atom{AtomClass::Ord, font};
  if (pieces.size() == 1 && std::holds_alternative<Atom>(pieces.front())) {
    Atom& only = std::get<Atom>(pieces.front());
    if (std::holds_alternative<Text>(only.nucleus)) return std::move(only);
  }
  return Atom{AtomClass::Ord, Group{std::move(pieces)}};
}

void Parser::appendText(std::string_view raw, Text font, NodeList& pieces) {
  DepthGuard guard(*this);
  Text run = std::move(font);
  auto endRun = [&] {
    if (run.text.empty()) return;
    pieces.push_back(Atom{AtomClass::Ord, run});
    run.text.clear();
  };
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '{' || c == '}') continue;  // grouping only
    const bool bracketed = c == '\\' && i + 1 < raw.size() && raw[i + 1] == '(';
    if (c == '$' || bracketed) {
      endRun();
      const std::size_t start = i + (bracketed ? 2 : 1);
      const std::size_t end = formulaEnd(raw, start, bracketed);
      if (end == std::string::npos) throw ParseError("formula inside text not closed");
      pieces.push_back(textFormula(raw.substr(start, end - start)));
      i = end + (bracketed ? 1 : 0);
      continue;
    }
    if (c == '~') {
      run.text += "\u00A0";
      continue;
    }
    if (c != '\\') {
      run.text += c;
      continue;
    }
    if (i + 1 < raw.size() &&
        std::string_view("{}$%&_# ").find(raw[i + 1]) != std::string_view::npos) {
      run.text += raw[++i];
      continue;
    }
    // A control word, or a control symbol such as "\,".
    std::size_t end = i + 1;
    while (end < raw.size() && isAsciiLetter(raw[end])) ++end;
    const bool word = end > i + 1;
    if (!word && end < raw.size()) ++end;
    const std::string command(raw.substr(i + 1, end - i - 1));
    if (word) {
      while (end < raw.size() && raw[end] == ' ') ++end;  // blanks after a word are its end
    }
    if (const auto em = textSpaceEm(command)) {
      endRun();
      pieces.push_back(Space{*em, false, false});
      i = end - 1;
      continue;
    }
    const auto inner = fontOf(command, run);
    if (!inner) throw ParseError("unsupported command \\" + command + " inside text");
    if (end >= raw.size()) throw ParseError("missing argument of \\" + command);
    endRun();
    if (raw[end] == '{') {
      const std::size_t close = groupEnd(raw, end);
      if (close == std::string_view::npos) throw ParseError("missing } in \\" + command);
      appendText(raw.substr(end + 1, close - end - 1), *inner, pieces);
      i = close;
    } else {
      // Without braces the argument is the one character that follows.
      const char* next = g_utf8_next_char(raw.data() + end);
      const std::size_t length = static_cast<std::size_t>(next - (raw.data() + end));
      appendText(raw.substr(end, length), *inner, pieces);
      i = end + length - 1;
    }
  }
  endRun();
}

// Where a formula inside text that begins at `start` ends: at the next "$" (or "\\)") that
// no backslash escapes, outside the formula's braces.
std::size_t Parser::formulaEnd(std::string_view raw, std::size_t start, bool bracketed) {
  int depth = 0;  // a "$" of a \text inside the formula is that text's own
  for (std::size_t i = start; i < raw.size(); ++i) {
    if (raw[i] == '\\') {
      if (bracketed && depth == 0 && i + 1 < raw.size() && raw[i + 1] == ')') return i;
      ++i;
    } else if (raw[i] == '{') {
      ++depth;
    } else if (raw[i] == '}') {
      --depth;
    } else if (raw[i] == '$' && !bracketed && depth == 0) {
      return i;
    }
  }
  return std::string::npos;
}

// A formula inside text, parsed on its own as math and set as in a line of text.
Atom Parser::textFormula(std::string_view tex) {
  DepthGuard guard(*this);
  Parser inner(tex);
  inner.depth_ = depth_;
  ParsedFormula formula = inner.parseAll();
  if (formula.tag) throw ParseError("\\tag inside \\text");
  return Atom{AtomClass::Ord, Group{std::move(formula.body), true}};
}

}  // namespace corvelo::math
