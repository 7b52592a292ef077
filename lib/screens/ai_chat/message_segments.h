#pragma once
// A long message cut into segments of whole top-level markdown blocks, each rendered by its
// own view: a streamed answer then grows only its last segment, and the cost of each piece
// stays that of a few blocks however long the answer has become.

#include <string>
#include <string_view>
#include <vector>

namespace corvelo {

// The text cut after blank lines once a segment holds at least `target` bytes, only where
// the next block is sure to stand alone: outside fenced code and display formulas, and before
// a line that opens no list, indented code, footnote or reference definition. Joined again,
// the segments are the text. A paragraph that runs on for kRunOnFactor times the target without
// a blank line is cut too, between two lines of plain words, and one line of plain words that
// runs on for longer than that is cut inside, where a letter begins and no inline mark is left
// open. A cut, once made, stays where it is while the text grows.
inline constexpr size_t kRunOnFactor = 4;
std::vector<std::string_view> messageSegments(std::string_view text, size_t target = 2048);

}  // namespace corvelo
