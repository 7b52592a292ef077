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

// The formula that starts at `pos` of a protected text, if any.
std::optional<LatexMatch> matchLatexAt(std::string_view text, size_t pos);

}  // namespace corvelo::markdown
