#pragma once
// What a segment of a long text (markdown_segments.h), parsed alone, takes from the whole
// text to read as the whole text parsed at once: the numbers of a numbered list it goes on
// with, the definitions its links and notes use from elsewhere (text_references.h), and the
// whole text's numbering of its notes. The notes section is shown once after the text, in parts of its own.

#include <memory>
#include <string>
#include <string_view>

#include "lib/markdown_renderer/markdown_parser.h"
#include "lib/markdown_renderer/markdown_segments.h"
#include "lib/markdown_renderer/text_references.h"

namespace corvelo::markdown {

// The segment's markdown (its head, its bytes), its first item numbered as in the list it
// goes on with, then the definitions it uses that stand outside it.
std::string segmentAsInTheText(std::string_view text, const MarkdownSegment& segment,
                               const TextReferences& references);

// How the segments number their notes: as the whole text does; they show no notes section of
// their own. `references` outlives what is parsed with it.
std::shared_ptr<const NoteNumbering> segmentNoteNumbering(const TextReferences& references);

// How a part of the notes section numbers the notes, and shows those it holds.
std::shared_ptr<const NoteNumbering> notesPartNumbering(const NoteNumbering& segments,
                                                        const TextReferences::NotesPart& part);

}  // namespace corvelo::markdown
