#pragma once
// Text helpers of the documents pages, all counting characters as code points, so that a cut
// never splits a UTF-8 sequence.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvelo {

// How many code points the UTF-8 text holds (stray continuation bytes count with the
// sequence they follow).
size_t codePointCount(std::string_view text);

// The byte offset of code point `index`; the text's size when it has fewer.
size_t byteOffsetOfCodePoint(std::string_view text, size_t index);

// Whether a text field takes the text as it is: valid UTF-8 without NUL.
bool isDisplayable(std::string_view text);

// The text as a text field takes it: every malformed UTF-8 sequence and every NUL replaced by
// U+FFFD; valid text comes back unchanged.
std::string displayableText(std::string_view text);

// The text without the ten marks # * _ [ ] ( ) ` > !; longer than 30 code points, its first
// 30 followed by "...", made displayable. Line breaks stay (the list row shows one line).
std::string previewContent(std::string_view text);
// Whether the preview of any text that begins with `start` is that of `start`.
bool previewFitsIn(std::string_view start);

// A suggested export file name from the page's title: without < > : " / \ | ? * and control
// characters, each run of white space one blank, trimmed; longer than 50 code points, its
// first 49 followed by "_". An empty result gives "MDNew".
std::string sanitizeFileName(std::string_view title);

}  // namespace corvelo
