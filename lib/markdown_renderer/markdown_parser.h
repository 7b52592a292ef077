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

ParsedDocument parseMarkdown(std::string_view text);

// The same blocks handed over one at a time, each as soon as it is converted, with the line it
// starts on: a long document never holds every block's tree at once.
using BlockSink = std::function<void(Element block, int startLine)>;
void parseMarkdown(std::string_view text, const BlockSink& sink);

// Lines ended by "\r\n", "\n" or "\r" all end in "\n".
std::string normalizeLineEnds(std::string_view text);

}  // namespace corvelo::markdown
