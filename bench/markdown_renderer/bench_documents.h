#pragma once
// Markdown documents shaped like long chat answers and help texts, for the benchmarks.

#include <cstddef>
#include <string>

namespace corvelo::markdown {

// About `bytes` long: headings, paragraphs with emphasis, links, inline code and formulas,
// lists, quotes, fenced code and tables, repeated with varying text. No two formulas are alike,
// nor are those of documents of another `variant` (formulas typeset once are kept).
std::string benchDocument(size_t bytes, int variant = 0);

}  // namespace corvelo::markdown
