/*
 * Turns TeX math source into tokens one at a time, keeping only a read position and at most one
 * peeked token. next() hands back the peeked token before scanning again, and peek() scans ahead
 * without moving past what it returns. The verbatim readers first call unpeek() to rewind to the
 * start of any peeked token, then read characters straight from the source, so \text, dimensions
 * and row spacing reach the caller exactly as written. Malformed input throws ParseError.
 */
#include "lib/markdown_renderer/math/math_lexer.h"

#include "lib/markdown_renderer/math/math_error.h"

namespace corvelo::math {
namespace {

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

// A %-comment runs up to the newline but not through it; the next pass of the loop skips that
// newline as a space.
void Lexer::skipIgnored() {
  while (pos_ < source_.size()) {
    char c = source_[pos_];
    if (isSpace(c)) {
      ++pos_;
    } else if (c == '%') {
      while (pos_ < source_.size() && source_[pos_] != '\n') ++pos_;
    } else {
      return;
    }
  }
}

// The lead byte sets how many continuation bytes follow; each one adds six bits.
char32_t Lexer::decodeChar() {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(source_[i]); };
  unsigned char lead = byte(pos_);
  int extra = 0;
  if (lead >= 0x80) {
    if ((lead & 0xE0) == 0xC0)
      extra = 1;
    else if ((lead & 0xF0) == 0xE0)
      extra = 2;
    else if ((lead & 0xF8) == 0xF0)
      extra = 3;
    else
      throw ParseError("invalid UTF-8 in formula");
  }
  // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. For "é" (C3 A9), cp starts as 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
  char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    // A sequence cut short by the end of the source, or a byte that is not a continuation byte, is
    // rejected.
    if (pos_ + i >= source_.size() || (byte(pos_ + i) & 0xC0) != 0x80) {
      throw ParseError("invalid UTF-8 in formula");
    }
    cp = (cp << 6) | (byte(pos_ + i) & 0x3F);
  }
  pos_ += extra + 1;
  return cp;
}

Token Lexer::scan() {
  skipIgnored();
  Token token;
  token.offset = pos_;
  // At the end of the source the token keeps its default kind End, with an offset equal to the
  // source size.
  if (pos_ >= source_.size()) return token;
  char c = source_[pos_];
  switch (c) {
    case '{':
      ++pos_;
      token.kind = TokenKind::BeginGroup;
      return token;
    case '}':
      ++pos_;
      token.kind = TokenKind::EndGroup;
      return token;
    case '^':
      ++pos_;
      token.kind = TokenKind::Superscript;
      return token;
    case '_':
      ++pos_;
      token.kind = TokenKind::Subscript;
      return token;
    case '&':
      ++pos_;
      token.kind = TokenKind::AlignTab;
      return token;
    case '#':
      throw ParseError("macro parameter character # in formula");
    case '\\': {
      ++pos_;
      if (pos_ >= source_.size()) throw ParseError("formula ends with a backslash");
      token.kind = TokenKind::Command;
      // A control word is the whole run of ASCII letters. Anything else is a control symbol of
      // exactly one character, decoded as UTF-8 so a multibyte character after the backslash stays
      // whole.
      if (isAsciiLetter(source_[pos_])) {
        std::size_t start = pos_;
        while (pos_ < source_.size() && isAsciiLetter(source_[pos_])) ++pos_;
        token.name = std::string(source_.substr(start, pos_ - start));
      } else {
        std::size_t start = pos_;
        decodeChar();
        token.name = std::string(source_.substr(start, pos_ - start));
      }
      return token;
    }
    default:
      token.kind = TokenKind::Char;
      token.ch = decodeChar();
      return token;
  }
}

// A token peeked earlier is handed out first, so peek followed by next never scans twice.
Token Lexer::next() {
  if (peeked_) {
    Token token = std::move(*peeked_);
    peeked_.reset();
    return token;
  }
  return scan();
}

const Token& Lexer::peek() {
  if (!peeked_) peeked_ = scan();
  return *peeked_;
}

void Lexer::unpeek() {
  if (peeked_) {
    // The peeked token's offset was taken after skipIgnored, so rewinding to it lands on the token
    // itself and not on the blanks before it.
    pos_ = peeked_->offset;
    peeked_.reset();
  }
  skipIgnored();
}

std::string Lexer::readDimensionRaw() {
  unpeek();
  // A braced dimension such as "{3pt}" is returned without its braces.
  if (pos_ < source_.size() && source_[pos_] == '{') return readBracedRaw();
  std::size_t start = pos_;
  // Digits, signs, separators and spaces come first, then at most two letters for the unit. "-3mu"
  // gives "-3mu", and "0.5 em" takes "0.5 " and then "em".
  constexpr std::string_view kNumber = "+-0123456789.,";
  while (pos_ < source_.size() &&
         (kNumber.find(source_[pos_]) != std::string_view::npos || isSpace(source_[pos_]))) {
    ++pos_;
  }
  for (int letters = 0; letters < 2 && pos_ < source_.size() && isAsciiLetter(source_[pos_]);
       ++letters) {
    ++pos_;
  }
  return std::string(source_.substr(start, pos_ - start));
}

std::optional<std::string> Lexer::readBracketedRaw() {
  unpeek();
  if (pos_ >= source_.size() || source_[pos_] != '[') return std::nullopt;
  // The first ']' closes the argument; brackets do not nest.
  std::size_t close = source_.find(']', pos_);
  if (close == std::string_view::npos) throw ParseError("missing ] in formula");
  std::string raw(source_.substr(pos_ + 1, close - pos_ - 1));
  pos_ = close + 1;
  return raw;
}

std::string Lexer::readBracedRaw() {
  unpeek();
  if (pos_ >= source_.size() || source_[pos_] != '{') throw ParseError("missing { argument");
  ++pos_;
  std::size_t start = pos_;
  int depth = 1;
  while (pos_ < source_.size()) {
    char c = source_[pos_];
    if (c == '\\') {
      // Skipping the character after a backslash keeps \{ and \} out of the depth count. A
      // backslash at the very end moves past the source, and the loop ends with the missing-brace
      // error.
      pos_ += 2;  // an escaped brace does not count
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}' && --depth == 0) {
      std::string raw(source_.substr(start, pos_ - start));
      ++pos_;
      return raw;
    }
    ++pos_;
  }
  throw ParseError("missing } in formula");
}

}  // namespace corvelo::math
