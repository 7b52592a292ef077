#pragma once
// Markdown documents shaped like long chat answers and help texts, for the benchmarks.

#include <cstddef>
#include <string>

namespace corvelo::markdown {

// About `bytes` long: headings, paragraphs with emphasis, links, inline code and formulas,
// lists, quotes, fenced code and tables, repeated with varying text.
std::string benchDocument(size_t bytes);

}  // namespace corvelo::markdown
