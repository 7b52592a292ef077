#pragma once
// The document HTML of an export made safe to open: it is parsed as a browser parses the
// content of a page's body, and written out again from the parsed tree with only the elements
// and attributes GitHub keeps in rendered markdown. So whatever a browser would read from the
// input, the output holds no script element, no event handler, no script address, no comment,
// and its text is escaped, so that every parser reads it alike.

#include <string>
#include <string_view>

namespace corvelo {

std::string sanitizeHtml(std::string_view html);

}  // namespace corvelo
