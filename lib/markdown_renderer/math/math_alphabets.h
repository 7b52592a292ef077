#pragma once
// Letters in math are set in the Unicode Mathematical Alphanumeric Symbols: plain letters in
// math italic, \mathbb in double-struck, \mathbf in bold and so on.

namespace corvelo::math {

enum class Alphabet {
  Math,  // italic Latin letters and lower-case Greek, everything else upright (TeX's default)
  Upright,
  Italic,
  Bold,
  BoldItalic,
  DoubleStruck,
  Script,
  Fraktur,
  SansSerif,
  Monospace,
};

// The codepoint that `ch` becomes in `alphabet`; characters the alphabet does not cover stay.
char32_t mapToAlphabet(char32_t ch, Alphabet alphabet);

}  // namespace corvelo::math
