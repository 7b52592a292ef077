#include "lib/markdown_renderer/segment_references.h"

namespace corvelo::markdown {

std::string segmentWithDefinitions(std::string_view text, const MarkdownSegment& segment,
                                   const TextReferences& references) {
  std::string part = segmentMarkdown(text, segment);
  // A text let go of (or not the one cut) is read no further.
  if (segment.end > text.size()) return part;
  // Those of the labels in brackets the segment holds, when they stand outside it.
  const std::string used = references.definitionsUsedBy(
      text, text.substr(segment.start, segment.end - segment.start),
      [&](size_t start) { return start >= segment.start && start < segment.end; });
  if (!used.empty()) part.append("\n").append(used);
  return part;
}

std::shared_ptr<const NoteNumbering> segmentNoteNumbering(const TextReferences& references) {
  return std::make_shared<NoteNumbering>(NoteNumbering{
      .numberOf = [&references](std::string_view label) { return references.noteNumber(label); }});
}

std::shared_ptr<const NoteNumbering> notesPartNumbering(const NoteNumbering& segments,
                                                        const TextReferences::NotesPart& part) {
  return std::make_shared<NoteNumbering>(
      NoteNumbering{.numberOf = segments.numberOf, .first = part.first, .last = part.last});
}

}  // namespace corvelo::markdown
