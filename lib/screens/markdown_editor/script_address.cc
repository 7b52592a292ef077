/*
 * Decides whether an address runs script by first making a lower-case copy without blanks or
 * control characters, then testing that copy's scheme prefix.
 */
#include "lib/screens/markdown_editor/script_address.h"

#include <cctype>
#include <string>

namespace corvelo {

bool urlRunsScript(std::string_view url) {
  std::string plain;
  // Every byte at or below a space is dropped, so a tab or newline inside "java script:" cannot
  // hide the scheme; bytes above 0x7F are kept.
  for (char c : url)
    if (static_cast<unsigned char>(c) > ' ')
      plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string_view v = plain;
  if (v.starts_with("javascript:") || v.starts_with("vbscript:")) return true;
  if (!v.starts_with("data:")) return false;
  // A data: address passes only with one of these four image types; any other, such as
  // data:text/html, counts as script.
  for (std::string_view image :
       {"data:image/png", "data:image/gif", "data:image/jpeg", "data:image/webp"})
    if (v.starts_with(image)) return false;
  return true;
}

}  // namespace corvelo
