#pragma once
// How tall markdown text is likely to be when laid out at a width, without laying it out: for
// the parts of a long text that a lazy view has not built (lazy_column.h), so that its scroll
// bar is about right from the start. About 8 pixels a character and 20 a line, each line of
// the text at least one; a huge text is measured by its first bytes.

#include <string_view>

namespace corvelo::markdown {

int estimatedTextHeight(std::string_view text, int width);

}  // namespace corvelo::markdown
