#pragma once
// GitHub-flavoured markdown (tables, strikethrough, autolinks, task lists, footnotes) plus TeX
// formulas, parsed into the element tree the visitor reads. Any text parses; nothing throws.

#include <functional>
#include <string_view>
#include <vector>

#include "lib/markdown_renderer/element.h"

namespace corvelo::markdown {

struct ParsedDocument {
  std::vector<Element> blocks;  // top-level elements (and, rarely, text nodes)
  // The 0-based line of the source on which each block starts (the footnote section has the
  // line of its first definition).
  std::vector<int> startLines;
};

// Nesting below this many blocks or inlines shows as the plain text of the deeper part, so
// thousands of nested quotes or lists cannot exhaust the stack.
inline constexpr int kMaxNestingDepth = 48;

// How the notes show in a text that is a part of a longer document, parsed alone: each
// reference shows the number its note has in the whole document, and the part shows no notes
// section of its own but the notes numbered [first, last] of the document's (a part that
// holds the document's notes section, or a stretch of it; then only those).
struct NoteNumbering {
  // The note's number in the whole document by the label its definition gives (0 when the
  // document does not number it: the reference keeps the part's own number).
  std::function<int(std::string_view label)> numberOf;
  int first = 1, last = 0;
  bool showsNotes() const { return first <= last; }
};

ParsedDocument parseMarkdown(std::string_view text);

// The same blocks handed over one at a time, each as soon as it is converted, with the line it
// starts on: a long document never holds every block's tree at once.
using BlockSink = std::function<void(Element block, int startLine)>;
void parseMarkdown(std::string_view text, const BlockSink& sink,
                   const NoteNumbering* notes = nullptr);

// Lines ended by "\r\n", "\n" or "\r" all end in "\n".
std::string normalizeLineEnds(std::string_view text);

}  // namespace corvelo::markdown
