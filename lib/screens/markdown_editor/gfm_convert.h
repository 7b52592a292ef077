#pragma once
// Markdown as GitHub shows it on the web, converted to HTML (tables, task lists, footnotes,
// strikethrough, extended autolinks, inline HTML with the tag filter, headings with ids,
// alert blocks, emoji short codes, colour swatches in code spans), sanitised so that it runs
// no script, with its formulas kept as written for MathJax; and to plain text (the words
// without the marks).

#include <string>
#include <string_view>

#include "lib/screens/markdown_editor/html_escape.h"

namespace corvelo {

std::string markdownToHtml(std::string_view markdown);
std::string markdownToPlainText(std::string_view markdown);

// The id GitHub gives a heading of this text: lower case, blanks as "-", other punctuation
// dropped (letters of other scripts stay).
std::string headingSlug(std::string_view text);

}  // namespace corvelo
