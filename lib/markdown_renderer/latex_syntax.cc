/*
 * Finds TeX formulas in text where protectLatexBrackets has already turned escaped brackets into
 * one-byte sentinels. LatexMatchers hands out one LatexMatcher per text. matchAt measures a match
 * with matchLength and findCloser, then restores the brackets to split the written source into
 * delimiters and content. Each matcher caches one closer search per kind, so it may only be used
 * on the text it was made for.
 */
#include "lib/markdown_renderer/latex_syntax.h"

#include <algorithm>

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

// The reverse map: null for any byte that is not a sentinel, which doubles as the test for one.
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

struct Closer {
  std::string_view text;
  bool oneLine;
};
// Indexed by CloserKind below, so the two orders must match. The bracket closers are the one-byte
// sentinels, and only "$" and the paren closer stop at a line end.
const Closer kClosers[LatexMatcher::kCloserKinds] = {
    {"$$", false}, {"$", true}, {std::string_view(&kCloseSquare, 1), false},
    {std::string_view(&kCloseParen, 1), true}};
enum CloserKind : size_t { displayDollars, inlineDollar, closeSquare, closeParen };

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

}  // namespace

size_t LatexMatcher::findCloser(std::string_view text, size_t from, size_t kind) {
  const Closer& closer = kClosers[kind];
  Search& search = searches_[kind];
  // A cached search is reused when from lies between its start and its stop. No closer or line end
  // was seen before stop, so a scan from there ends at the same place.
  if (search.from == std::string_view::npos || from < search.from || from > search.stop) {
    size_t i = from;
    for (; i + closer.text.size() <= text.size(); ++i) {
      if (text.compare(i, closer.text.size(), closer.text) == 0) break;
      if (closer.oneLine && isLineEnd(text[i])) break;
    }
    search = {from, std::min(i, text.size())};
  }
  // The stop may be a line end or the end of the text rather than a closer, so it is checked
  // again.
  const size_t stop = search.stop;
  if (stop + closer.text.size() <= text.size() &&
      text.compare(stop, closer.text.size(), closer.text) == 0)
    return stop;
  return std::string_view::npos;
}

// The whole match of the first form that matches at pos, or 0.
size_t LatexMatcher::matchLength(std::string_view text, size_t pos) {
  const char c = text[pos];
  if (c == '$') {
    if (pos + 1 < text.size() && text[pos + 1] == '$') {
      // Starting three bytes on keeps at least one byte between the delimiters. For "$$x$$" at 0
      // the closer is found at 3 and the length is 3 + 2 - 0 = 5.
      size_t end = findCloser(text, pos + 3, displayDollars);
      if (end != std::string_view::npos) return end + 2 - pos;
    }
    if (pos + 1 < text.size() && !isLineEnd(text[pos + 1])) {
      size_t end = findCloser(text, pos + 2, inlineDollar);
      if (end != std::string_view::npos) return end + 1 - pos;
    }
    return 0;
  }
  if (c == kOpenSquare) {
    size_t end = findCloser(text, pos + 2, closeSquare);
    return end == std::string_view::npos ? 0 : end + 1 - pos;
  }
  if (c == kOpenParen) {
    if (pos + 1 < text.size() && isLineEnd(text[pos + 1])) return 0;
    size_t end = findCloser(text, pos + 2, closeParen);
    return end == std::string_view::npos ? 0 : end + 1 - pos;
  }
  return 0;
}

std::string protectLatexBrackets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A raw byte that already equals a sentinel becomes the replacement character, so it is never
    // read as a bracket.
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
      // Both bytes of the pair are used up. A lone trailing backslash takes the plain branch and
      // is copied as is.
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

LatexMatcher& LatexMatchers::forText(const void* node, std::string_view text) {
  // Searches hold positions in one text, so another node, buffer or size starts a fresh matcher.
  if (node != node_ || text.data() != data_ || text.size() != size_) {
    node_ = node;
    data_ = text.data();
    size_ = text.size();
    matcher_ = LatexMatcher();
  }
  return matcher_;
}

std::optional<LatexMatch> LatexMatcher::matchAt(std::string_view text, size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  const size_t length = matchLength(text, pos);
  if (length == 0) return std::nullopt;
  // length counts protected bytes, while source and content come from the restored text, where
  // each sentinel is two bytes again. A protected opener sentinel, x and closer sentinel gives
  // length 3, source "\(x\)" and content "x".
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
