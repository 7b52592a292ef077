#pragma once
// Markdown as GitHub shows it on the web, converted to HTML (tables, task lists, footnotes,
// strikethrough, extended autolinks, inline HTML with the tag filter, headings with ids,
// alert blocks, emoji short codes, colour swatches in code spans; links that would run
// script lose their address), and to plain text (the
// words without the marks).

#include <string>
#include <string_view>

namespace corvelo {

std::string markdownToHtml(std::string_view markdown);
std::string markdownToPlainText(std::string_view markdown);

// The text with & < > " ' written as HTML entities, for element content and attribute values.
std::string escapeHtml(std::string_view text);

// The id GitHub gives a heading of this text: lower case, blanks as "-", other punctuation
// dropped (letters of other scripts stay).
std::string headingSlug(std::string_view text);

}  // namespace corvelo
