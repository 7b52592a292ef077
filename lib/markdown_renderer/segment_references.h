#pragma once
// What a segment of a long text (markdown_segments.h), parsed alone, takes from the whole
// text to read as the whole text parsed at once: the numbers of a numbered list it goes on
// with, the definitions its links and notes use from elsewhere (text_references.h), and the
// whole text's numbering of its notes. The notes section is shown once after the text, in parts of its own.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/markdown_renderer/markdown_parser.h"
#include "lib/markdown_renderer/markdown_segments.h"
#include "lib/markdown_renderer/text_references.h"

namespace corvelo::markdown {

// When the line at `start` is an item of an ordered list that began above it: the number the
// item has in that list (a part parsed alone would count it from its own first item).
std::optional<long> numberInListAbove(std::string_view text, size_t start);

// The numbers the first items of a text's segments have in the lists they go on with. Each is
// found from the one of the segment above, so that a segment's bytes are read once however
// often its part is built again. The text only grows between calls; else clear() first.
class ListNumbers {
 public:
  // Of segment k: none when it starts no item of a list that began above it.
  std::optional<long> of(std::string_view text, const std::vector<MarkdownSegment>& segments,
                         size_t k);
  void clear() { known_.clear(); }

 private:
  // Of the segments before the last, by their start.
  std::vector<std::pair<size_t, std::optional<long>>> known_;
};

// The markdown of segment `index`: its head, its bytes, its first item numbered as in the list
// it goes on with, then the definitions it uses that stand outside it.
std::string segmentAsInTheText(std::string_view text, const std::vector<MarkdownSegment>& segments,
                               size_t index, const TextReferences& references,
                               ListNumbers& numbers);

// How the segments number their notes: as the whole text does; they show no notes section of
// their own. `references` outlives what is parsed with it.
std::shared_ptr<const NoteNumbering> segmentNoteNumbering(const TextReferences& references);

// How a part of the notes section numbers the notes, and shows those it holds.
std::shared_ptr<const NoteNumbering> notesPartNumbering(const NoteNumbering& segments,
                                                        const TextReferences::NotesPart& part);

}  // namespace corvelo::markdown
