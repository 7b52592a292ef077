#pragma once
// HTML bounded in its nesting before an HTML5 parser builds a tree of it. The tree builder
// checks the open elements at every tag (and libgumbo frees its tree recursively), so a
// document of a million nested tags would cost quadratic time and overrun the call stack.
//
// One linear pass reads the tags as an HTML5 tokenizer does and counts the open elements
// generously: an end tag closes only the element on top, a start tag closes only an element of
// its own name on top (p, li, ...; inside svg and math, where tags nest whatever their name,
// none), so the count never falls below the depth a parser reaches
// (within a small factor: a table's implied rows, formatting elements opened again). A start
// tag that would open an element beyond `maxDepth`, and the end tag that closes it, are
// written as escaped text: every element and its text stay, the deepest as their source.
//
// Comments, declarations and processing instructions are left out (a sanitiser drops them
// anyway) and a "<" that opens no tag is escaped, so the parser meets no markup but the tags
// read here, and reads them as they were read here.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvelo {

// Browsers stop nesting elements at a depth of 512.
inline constexpr std::size_t kMaxHtmlNesting = 512;

std::string boundHtmlNesting(std::string_view html, std::size_t maxDepth = kMaxHtmlNesting);

}  // namespace corvelo
