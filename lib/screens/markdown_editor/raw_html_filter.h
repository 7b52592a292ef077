#pragma once
// What a document's own HTML may not do in an exported page: run script. The tag filter already
// neutralises the script-running tags; this drops the rest of the ways a tag runs script, event
// handler attributes (onclick, onerror, ...) and addresses with a script scheme.
#include <string>
#include <string_view>

namespace corvelo {

// True for a javascript: or vbscript: address, and for a data: one that is not an image, after
// character references are decoded and blanks and control characters dropped, as a browser reads it.
bool urlRunsScript(std::string_view url);

// The raw HTML with every start tag's event handler attributes and script addresses left out;
// text, comments and end tags pass as they are.
std::string withoutScriptAttributes(std::string_view html);

}  // namespace corvelo
