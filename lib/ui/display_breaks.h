#pragma once
// Break points a text field shows in a word too long for its lines (a pasted hex dump, a hash
// list, a long address): laying out a line whose word has no break point costs the field time
// that grows with the square of the word's length, so every kDisplayBreakEvery code points of
// a run without one a zero-width space is shown. And a paragraph is laid out whole at every
// change in it, so one longer than kDisplayLineEvery code points is shown as several: a line
// end goes in at its next break point. They are the field's alone: the text read back,
// copied, stored or exported is without them.

#include <cstddef>
#include <string_view>
#include <vector>

namespace corvelo::ui {

inline constexpr std::string_view kDisplayBreak = "\xE2\x80\x8B";  // U+200B
inline constexpr std::string_view kDisplayLineEnd = "\n";
inline constexpr size_t kDisplayBreakEvery = 256;
inline constexpr size_t kDisplayLineEvery = 1024;

struct DisplayBreak {
  size_t at;              // the byte offset in the piece before which it goes
  std::string_view text;  // kDisplayBreak or kDisplayLineEnd
  bool operator==(const DisplayBreak&) const = default;
};

// Counts the run of code points without a break point (white space, a zero-width space) and
// the line that a piece of text ends with, across pieces given in their order.
class DisplayBreakScanner {
 public:
  explicit DisplayBreakScanner(size_t every = kDisplayBreakEvery,
                               size_t lineEvery = kDisplayLineEvery)
      : every_(every), lineEvery_(lineEvery) {}

  // The breaks the piece (valid UTF-8, whole characters) needs, in order; never inside a
  // character that combines with the one before it. A line end goes after white space or in
  // place of a zero-width space the run would need.
  std::vector<DisplayBreak> breaksIn(std::string_view piece);

 private:
  size_t every_, lineEvery_;
  size_t run_ = 0;
  size_t line_ = 0;
  char32_t previous_ = 0;
  size_t flagHalves_ = 0;  // regional indicators just before
};

}  // namespace corvelo::ui
