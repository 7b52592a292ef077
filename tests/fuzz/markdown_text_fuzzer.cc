// Fuzz entry for the editor's text conversions: markdown to plain text and to HTML (whose
// safety the export's own fuzzer judges). Any text converts without a crash, and well-formed
// UTF-8 in gives well-formed UTF-8 out.
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/screens/markdown_editor/gfm_convert.h"
#include "tests/fuzz/stream_cuts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool validIn = corvelo::fuzz::isValidUtf8(text);
  std::string html = corvelo::markdownToHtml(text);
  std::string plain = corvelo::markdownToPlainText(text);
  if (validIn && (!corvelo::fuzz::isValidUtf8(html) || !corvelo::fuzz::isValidUtf8(plain))) {
    std::abort();
  }
  (void)corvelo::headingSlug(text.substr(0, 200));
  return 0;
}
