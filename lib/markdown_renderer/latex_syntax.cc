#include "lib/markdown_renderer/latex_syntax.h"

namespace corvelo::markdown {

namespace {

char sentinelFor(char bracket) {
  switch (bracket) {
    case '(': return kOpenParen;
    case ')': return kCloseParen;
    case '[': return kOpenSquare;
    case ']': return kCloseSquare;
    default: return 0;
  }
}

const char* bracketOf(char sentinel) {
  switch (sentinel) {
    case kOpenParen: return "(";
    case kCloseParen: return ")";
    case kOpenSquare: return "[";
    case kCloseSquare: return "]";
    default: return nullptr;
  }
}

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

// The first `closer` at or after `from`; with `oneLine`, none past a line end.
size_t findCloser(std::string_view text, size_t from, std::string_view closer, bool oneLine) {
  for (size_t i = from; i + closer.size() <= text.size(); ++i) {
    if (text.compare(i, closer.size(), closer) == 0) return i;
    if (oneLine && isLineEnd(text[i])) return std::string_view::npos;
  }
  return std::string_view::npos;
}

// The whole match of the first form that matches at pos, or 0.
size_t matchLength(std::string_view text, size_t pos) {
  const char c = text[pos];
  if (c == '$') {
    if (pos + 1 < text.size() && text[pos + 1] == '$') {
      size_t end = findCloser(text, pos + 3, "$$", false);
      if (end != std::string_view::npos) return end + 2 - pos;
    }
    if (pos + 1 < text.size() && !isLineEnd(text[pos + 1])) {
      size_t end = findCloser(text, pos + 2, "$", true);
      if (end != std::string_view::npos) return end + 1 - pos;
    }
    return 0;
  }
  if (c == kOpenSquare) {
    size_t end = findCloser(text, pos + 2, std::string_view(&kCloseSquare, 1), false);
    return end == std::string_view::npos ? 0 : end + 1 - pos;
  }
  if (c == kOpenParen) {
    if (pos + 1 < text.size() && isLineEnd(text[pos + 1])) return 0;
    size_t end = findCloser(text, pos + 2, std::string_view(&kCloseParen, 1), true);
    return end == std::string_view::npos ? 0 : end + 1 - pos;
  }
  return 0;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

}  // namespace

std::string protectLatexBrackets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (bracketOf(c)) {
      out += "\xEF\xBF\xBD";
    } else if (c == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (char sentinel = sentinelFor(next)) {
        out += sentinel;
      } else {
        // An escaped backslash cannot start a bracket: keep the pair together.
        out += c;
        out += next;
      }
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

std::string restoreBrackets(std::string_view text, BracketRestore how) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (const char* bracket = bracketOf(c)) {
      if (how == BracketRestore::asWritten) out += '\\';
      out += bracket;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<LatexMatch> matchLatexAt(std::string_view text, size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  const size_t length = matchLength(text, pos);
  if (length == 0) return std::nullopt;
  const std::string m = restoreBrackets(text.substr(pos, length), BracketRestore::asWritten);
  LatexMatch match;
  match.length = length;
  match.source = m;
  const std::string_view v = m;
  if (startsWith(v, "$$") && endsWith(v, "$$") && v.size() >= 4) {
    match.content = v.substr(2, v.size() - 4);
    match.isInline = false;
  } else if (startsWith(v, "$") && endsWith(v, "$") && v != "$") {
    match.content = v.substr(1, v.size() - 2);
  } else if (startsWith(v, "\\[") && endsWith(v, "\\]") && v != "\\[\\]") {
    match.content = v.substr(2, v.size() - 4);
    match.isInline = false;
  } else if (startsWith(v, "\\(") && endsWith(v, "\\)") && v != "\\(\\)") {
    match.content = v.substr(2, v.size() - 4);
  }
  return match;
}

}  // namespace corvelo::markdown
