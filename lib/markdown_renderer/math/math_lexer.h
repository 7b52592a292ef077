#pragma once
// Splits TeX math source into tokens: characters (UTF-8 decoded), control sequences and the
// special characters { } ^ _ &. Spaces and %-comments are dropped, as math mode ignores them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvelo::math {

enum class TokenKind { End, Char, Command, BeginGroup, EndGroup, Superscript, Subscript, AlignTab };

struct Token {
  TokenKind kind = TokenKind::End;
  char32_t ch = 0;   // for Char
  std::string name;  // for Command, without the backslash
  std::size_t offset = 0;
};

class Lexer {
 public:
  explicit Lexer(std::string_view source) : source_(source) {}

  // Both throw ParseError on malformed input (bad UTF-8, a lone backslash at the end, '#').
  Token next();
  const Token& peek();

  // Reads a braced argument verbatim ("{...}" with nested braces kept, spaces kept),
  // as \text and \begin need it. Throws ParseError when it is missing or unclosed.
  std::string readBracedRaw();
  // Reads a dimension as \kern takes it ("-3mu", "0.5 em"), or a braced one, verbatim; the
  // caller checks it.
  std::string readDimensionRaw();
  // Reads "[...]" verbatim when it follows, as the space after a row's "\\" ("\\[4pt]").
  std::optional<std::string> readBracketedRaw();

 private:
  void skipIgnored();
  // Moves back before a peeked token and past blanks, for the verbatim readers.
  void unpeek();
  Token scan();
  char32_t decodeChar();

  std::string_view source_;
  std::size_t pos_ = 0;
  std::optional<Token> peeked_;
};

}  // namespace corvelo::math
