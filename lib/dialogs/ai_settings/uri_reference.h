#pragma once

#include <string_view>

namespace corvelo {

// Whether the text is a URI reference by the generic syntax (an absolute URI or a relative
// reference: scheme and host are optional), with valid percent escapes and IP literals.
bool isUriReference(std::string_view text);

}  // namespace corvelo
