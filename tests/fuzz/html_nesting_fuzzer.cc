// Fuzz entry for the export's HTML at depth: a short input becomes a long document (a fragment
// repeated, opened n times and closed n times). Any such document converts and sanitises
// without a crash, and the tree a parser builds of the bounded HTML stays within a small
// multiple of the depth bound, whatever tags, comments and quotes the fragment holds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/screens/markdown_editor/gfm_convert.h"
#include "lib/screens/markdown_editor/html_nesting_bound.h"
#include "lib/screens/markdown_editor/html_sanitizer.h"
#include "tests/fuzz/repeated_input.h"
#include "tests/screens/markdown_editor/parsed_html_depth.h"

namespace {

// A table's implied body and row, formatting elements opened again: a parser may nest a few
// elements for each one the bound counts.
constexpr std::size_t kMostDepth = 4 * corvelo::kMaxHtmlNesting + 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string html = corvelo::fuzz::repeatedInput(data, size, 65536, 1 << 16);
  const std::string bounded = corvelo::boundHtmlNesting(html);
  const std::size_t depth = corvelo::testing::parsedHtmlDepth(bounded);
  if (depth > kMostDepth) {
    std::fprintf(stderr, "the bounded HTML nests %zu deep\n", depth);
    std::abort();
  }
  (void)corvelo::sanitizeHtml(html);
  // As markdown too: quotes, lists and emphasis nest in the converter's own HTML.
  if (html.size() <= (1 << 15)) (void)corvelo::markdownToHtml(html);
  return 0;
}
