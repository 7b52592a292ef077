#pragma once
// Break points a text field shows in a word too long for its lines (a pasted hex dump, a hash
// list, a long address): laying out a line whose word has no break point costs the field time
// that grows with the square of the word's length, so every kDisplayBreakEvery code points of
// a run without one a zero-width space is shown. They are the field's alone: the text read
// back, copied, stored or exported is without them.

#include <cstddef>
#include <string_view>
#include <vector>

namespace corvelo::ui {

inline constexpr std::string_view kDisplayBreak = "\xE2\x80\x8B";  // U+200B
inline constexpr size_t kDisplayBreakEvery = 256;

// Counts the run of code points without a break point (white space, a zero-width space) that
// a piece of text ends with, across pieces given in their order.
class DisplayBreakScanner {
 public:
  explicit DisplayBreakScanner(size_t every = kDisplayBreakEvery) : every_(every) {}

  // The byte offsets in the piece (valid UTF-8, whole characters) before which a break goes;
  // never inside a character that combines with the one before it.
  std::vector<size_t> breaksIn(std::string_view piece);

 private:
  size_t every_;
  size_t run_ = 0;
  char32_t previous_ = 0;
  size_t flagHalves_ = 0;  // regional indicators just before
};

}  // namespace corvelo::ui
