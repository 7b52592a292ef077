#pragma once
// Finding TeX formulas in a paragraph's text: "$$…$$" and "\[…\]" (display, may span lines),
// "$…$" and "\(…\)" (inline, one line). Each inner part is as short as it can be and at least
// one character long; at one position the four forms are tried in that order.
//
// The markdown parser would eat "\(" and friends as backslash escapes before any extension
// saw them, so protectLatexBrackets() first replaces them by one-byte sentinels, which the
// matcher reads and restoreBrackets() turns back into what the text means.

#include <optional>
#include <string>
#include <string_view>

namespace corvelo::markdown {

inline constexpr char kOpenParen = '\x01';    // "\("
inline constexpr char kCloseParen = '\x02';   // "\)"
inline constexpr char kOpenSquare = '\x03';   // "\["
inline constexpr char kCloseSquare = '\x04';  // "\]"

// The text with every unescaped "\(", "\)", "\[", "\]" replaced by its sentinel. A control
// character that is already one of the sentinels becomes U+FFFD.
std::string protectLatexBrackets(std::string_view text);

enum class BracketRestore {
  asWritten,  // "\(" again: code, raw HTML, formulas
  asEscaped,  // "(": what the backslash escape makes of it in running text
};
std::string restoreBrackets(std::string_view text, BracketRestore how);

struct LatexMatch {
  size_t length = 0;     // of the whole match, delimiters included (protected text)
  std::string source;    // the whole match as written
  std::string content;   // the formula without delimiters, as written; empty: show source
  bool isInline = true;
};

// Finds formulas at the openers of one protected text, one after another. It remembers where
// each search for a closer ended, so a text of many openers that are never closed is read once
// instead of once per opener.
class LatexMatcher {
 public:
  // The formula that starts at `pos`, if any.
  std::optional<LatexMatch> matchAt(std::string_view text, size_t pos);

  // The searches of a closer: "$$", "$", "\]", "\)".
  static constexpr size_t kCloserKinds = 4;

 private:
  size_t matchLength(std::string_view text, size_t pos);
  size_t findCloser(std::string_view text, size_t from, size_t kind);

  // A search from `from` ended at `stop`: a closer there, or (one-line closers) a line end,
  // or the end of the text. A search from anywhere in between ends there too.
  struct Search {
    size_t from = std::string_view::npos;
    size_t stop = 0;
  };
  Search searches_[kCloserKinds];
};

// The matcher of the text a markdown parser is at. The parser hands over its texts one by one;
// a text is known by the node it belongs to and its bytes' place, and a new text starts a new
// matcher.
class LatexMatchers {
 public:
  LatexMatcher& forText(const void* node, std::string_view text);

 private:
  const void* node_ = nullptr;
  const char* data_ = nullptr;
  size_t size_ = 0;
  LatexMatcher matcher_;
};

}  // namespace corvelo::markdown
