#pragma once
// Where a long text may be cut for Pango without changing what it shows. Pango shapes each
// run of text as one piece and, where a line breaks inside a run, shapes what is left of it
// again, line after line; and it applies colours and underlines to every run by a walk over
// all the attributes of its layout from the front. A long unbroken word, a long line or a
// paragraph of thousands of links in one layout so cost the square of their length (and past
// about a megabyte on one line, widths in Pango units overflow). Short runs, and long texts in
// layouts of their own of whole lines, keep the cost in proportion to the length.

#include <cstddef>
#include <string_view>
#include <vector>

namespace corvelo::markdown {

// Where one shaping run should end and the next begin (byte offsets, ascending): at a space
// once a run is kShapingRunBytes long, and within a long word every kWordRunBytes, between
// graphemes (a line broken inside a word shapes the rest of its run again).
inline constexpr size_t kShapingRunBytes = 256;
inline constexpr size_t kWordRunBytes = 64;
std::vector<size_t> shapingRunEnds(std::string_view text);

// A place to end a layout that should hold about `wanted` bytes of text from `from` on, and
// never more: after a space in its second half, else between graphemes. `from + wanted` must
// lie inside the text.
size_t layoutCut(std::string_view text, size_t from, size_t wanted);

}  // namespace corvelo::markdown
