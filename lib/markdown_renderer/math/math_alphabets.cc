/*
 * Maps one codepoint into a Unicode math alphabet. blockOf gives the first codepoint of each run
 * the alphabet covers, and holesOf lists the Latin letters that sit outside those runs.
 * mapToAlphabet sorts a character into Latin letter, digit or Greek, and then adds its offset
 * within its range to the run's start. A run start of 0 and a character outside every range both
 * leave the character as it is. Upright and any alphabet not listed get all zeros and no holes, so
 * nothing changes.
 */
#include "lib/markdown_renderer/math/math_alphabets.h"

#include <iterator>
#include <span>

namespace corvelo::math {
namespace {

// First codepoints of an alphabet's capitals, small letters and digits (0: not covered).
struct Block {
  char32_t capitals;
  char32_t smalls;
  char32_t digits;
  char32_t greekCapitals;
  char32_t greekSmalls;
};

// Letters that Unicode placed in the Letterlike Symbols block before the math alphabets existed.
struct Hole {
  char letter;
  char32_t codepoint;
};

// Alphabets without digits or Greek have 0 in those fields, so those characters come back
// unchanged.
Block blockOf(Alphabet alphabet) {
  switch (alphabet) {
    case Alphabet::Math:
    case Alphabet::Italic:
      return {0x1D434, 0x1D44E, 0, 0x1D6E2, 0x1D6FC};
    case Alphabet::Bold:
      return {0x1D400, 0x1D41A, 0x1D7CE, 0x1D6A8, 0x1D6C2};
    case Alphabet::BoldItalic:
      return {0x1D468, 0x1D482, 0x1D7CE, 0x1D71C, 0x1D736};
    case Alphabet::DoubleStruck:
      return {0x1D538, 0x1D552, 0x1D7D8, 0, 0};
    case Alphabet::Script:
      return {0x1D49C, 0x1D4B6, 0, 0, 0};
    case Alphabet::Fraktur:
      return {0x1D504, 0x1D51E, 0, 0, 0};
    case Alphabet::SansSerif:
      return {0x1D5A0, 0x1D5BA, 0x1D7E2, 0, 0};
    case Alphabet::Monospace:
      return {0x1D670, 0x1D68A, 0x1D7F6, 0, 0};
    case Alphabet::Upright:
      break;
  }
  return {0, 0, 0, 0, 0};
}

std::span<const Hole> holesOf(Alphabet alphabet) {
  static constexpr Hole kItalic[] = {{'h', 0x210E}};
  static constexpr Hole kDoubleStruck[] = {{'C', 0x2102}, {'H', 0x210D}, {'N', 0x2115},
                                           {'P', 0x2119}, {'Q', 0x211A}, {'R', 0x211D},
                                           {'Z', 0x2124}};
  static constexpr Hole kScript[] = {{'B', 0x212C}, {'E', 0x2130}, {'F', 0x2131}, {'H', 0x210B},
                                     {'I', 0x2110}, {'L', 0x2112}, {'M', 0x2133}, {'R', 0x211B},
                                     {'e', 0x212F}, {'g', 0x210A}, {'o', 0x2134}};
  static constexpr Hole kFraktur[] = {
      {'C', 0x212D}, {'H', 0x210C}, {'I', 0x2111}, {'R', 0x211C}, {'Z', 0x2128}};
  switch (alphabet) {
    case Alphabet::Math:
    case Alphabet::Italic:
      return kItalic;
    case Alphabet::DoubleStruck:
      return kDoubleStruck;
    case Alphabet::Script:
      return kScript;
    case Alphabet::Fraktur:
      return kFraktur;
    default:
      return {};
  }
}

// The Greek symbol variants follow the small letters in every math Greek alphabet, in this order.
constexpr char32_t kGreekVariants[] = {0x2202, 0x3F5, 0x3D1, 0x3F0, 0x3D5, 0x3F1, 0x3D6};

char32_t mapGreek(char32_t ch, Alphabet alphabet, const Block& block) {
  bool capital = ch >= 0x391 && ch <= 0x3A9;
  // TeX keeps capital Greek upright in plain math.
  if (capital && alphabet == Alphabet::Math) return ch;
  // Capitals are offset from Alpha. Alphabets without Greek capitals keep the letter.
  if (capital) return block.greekCapitals ? block.greekCapitals + (ch - 0x391) : ch;
  if (!block.greekSmalls) return ch;
  if (ch >= 0x3B1 && ch <= 0x3C9) return block.greekSmalls + (ch - 0x3B1);
  // Small letters take offsets 0 to 24 from greekSmalls, and the variants follow at 25 onwards.
  // For example, the second variant maps to greekSmalls + 26.
  for (std::size_t i = 0; i < std::size(kGreekVariants); ++i) {
    if (kGreekVariants[i] == ch) return block.greekSmalls + 25 + i;
  }
  return ch;
}

}  // namespace

char32_t mapToAlphabet(char32_t ch, Alphabet alphabet) {
  Block block = blockOf(alphabet);
  bool capital = ch >= 'A' && ch <= 'Z';
  bool small = ch >= 'a' && ch <= 'z';
  if (capital || small) {
    // Holes are checked before the run offset. In Italic, for example, 'h' returns its hole
    // codepoint instead of smalls + 7.
    for (const Hole& hole : holesOf(alphabet)) {
      if (hole.letter == static_cast<char>(ch)) return hole.codepoint;
    }
    char32_t start = capital ? block.capitals : block.smalls;
    // With Bold, for example, 'c' becomes 0x1D41A + 2 = 0x1D41C.
    return start ? start + (ch - (capital ? 'A' : 'a')) : ch;
  }
  if (ch >= '0' && ch <= '9') return block.digits ? block.digits + (ch - '0') : ch;
  // The range check also admits the codepoints between the small letters and the variants.
  // mapGreek matches none of those, so they return unchanged.
  if ((ch >= 0x391 && ch <= 0x3D6) || ch == 0x3F0 || ch == 0x3F1 || ch == 0x3F5) {
    return mapGreek(ch, alphabet, block);
  }
  return ch;
}

}  // namespace corvelo::math
