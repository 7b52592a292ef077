#pragma once
// Blocks nested deeper than a bound, flattened to a paragraph of their text before a renderer
// walks the tree. cmark's plain-text renderer keeps a prefix as long as the nesting and does
// work of that length at every node, so "1. " written 70,000 times (a list in a list, ... on
// one line) took over a minute to render; the preview shows the same depth as flat text.

#include <cmark-gfm.h>

namespace corvelo {

// Every block below `maxDepth` containers whose parent takes a paragraph becomes a paragraph
// of the text it holds (literals, with line breaks between lines and paragraphs).
void flattenBlocksDeeperThan(cmark_node* root, int maxDepth);

}  // namespace corvelo
