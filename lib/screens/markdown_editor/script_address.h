#pragma once
// Whether an address, as a browser reads it, runs script when followed or loaded.

#include <string_view>

namespace corvelo {

// True for a javascript: or vbscript: address, and for a data: one that is not an image. The
// address is taken as already decoded (an HTML parser's attribute value, a markdown link's
// destination); blanks and control characters are dropped first, as a browser's URL parser
// drops them before it reads the scheme.
bool urlRunsScript(std::string_view url);

}  // namespace corvelo
