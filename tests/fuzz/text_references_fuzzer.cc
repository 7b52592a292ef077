// Fuzz entry for the references of a long text, taken a slice at a time as the text is cut:
// whatever the text holds, taking it in slices (cut at line starts where the input says)
// numbers every note as taking it whole does, and its notes section can be put together; and
// each segment the text is cut into reads as its own bytes, where a numbered list it goes on
// with may number its first item anew.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/markdown_renderer/markdown_segments.h"
#include "lib/markdown_renderer/segment_references.h"
#include "lib/markdown_renderer/text_references.h"

namespace {

using corvelo::markdown::TextReferences;

void check(bool condition) {
  if (!condition) std::abort();
}

// Every label in brackets after a caret in the text: those the numbering may have met.
std::vector<std::string> noteLabels(std::string_view text) {
  std::vector<std::string> labels;
  for (size_t open = text.find("[^"); open != std::string_view::npos;
       open = text.find("[^", open + 1)) {
    const size_t close = text.find(']', open);
    if (close == std::string_view::npos) break;
    labels.emplace_back(text.substr(open + 2, close - open - 2));
  }
  return labels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte: every how many lines a slice ends.
  const size_t linesPerSlice = 1 + data[0] % 8;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  TextReferences whole;
  whole.scan(text, text.size());
  check(whole.scanned() == text.size());

  TextReferences sliced;
  size_t lines = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\n' || ++lines % linesPerSlice != 0) continue;
    sliced.scan(text, at + 1);
    check(sliced.scanned() == at + 1);
  }
  sliced.scan(text, text.size());

  for (const std::string& label : noteLabels(text))
    check(sliced.noteNumber(label) == whole.noteNumber(label));
  for (const TextReferences::NotesPart& part : whole.notesParts(text, 64)) {
    check(part.first <= part.last);
    (void)whole.notesMarkdown(text, part);
  }

  // Past a first item's number, a segment shows its own markdown, then what it took along.
  const auto pastNumber = [](std::string_view markdown) {
    const size_t indent = std::min(markdown.find_first_not_of(' '), markdown.size());
    return markdown.substr(std::min(markdown.find_first_not_of("0123456789", indent), markdown.size()));
  };
  // The numbers of lists found a segment at a time are those read from each segment's start.
  const auto segments = corvelo::markdown::markdownSegments(text, 256);
  corvelo::markdown::ListNumbers numbers;
  for (size_t k = 0; k < segments.size(); ++k) {
    const std::string own = corvelo::markdown::segmentMarkdown(text, segments[k]);
    const std::string shown =
        corvelo::markdown::segmentAsInTheText(text, segments, k, whole, numbers);
    check(pastNumber(shown).substr(0, pastNumber(own).size()) == pastNumber(own));
    check(numbers.of(text, segments, k) ==
          corvelo::markdown::numberInListAbove(text, segments[k].start));
  }
  return 0;
}
