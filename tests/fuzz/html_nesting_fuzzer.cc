// Fuzz entry for the export's HTML at depth: a short input becomes a long document (a fragment
// repeated, opened n times and closed n times). Any such document converts and sanitises
// without a crash, and the tree a parser builds of the bounded HTML stays within a small
// multiple of the depth bound, whatever tags, comments and quotes the fragment holds.
#include <gumbo.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/screens/markdown_editor/gfm_convert.h"
#include "lib/screens/markdown_editor/html_nesting_bound.h"
#include "lib/screens/markdown_editor/html_sanitizer.h"
#include "tests/fuzz/repeated_input.h"

namespace {

// A table's implied body and row, formatting elements opened again: a parser may nest a few
// elements for each one the bound counts.
constexpr std::size_t kMostDepth = 4 * corvelo::kMaxHtmlNesting + 16;

std::size_t treeDepth(const GumboNode* root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const GumboNode*, std::size_t>> pending = {{root, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i)
      pending.push_back({static_cast<const GumboNode*>(children.data[i]), depth + 1});
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string html = corvelo::fuzz::repeatedInput(data, size, 65536, 1 << 16);
  const std::string bounded = corvelo::boundHtmlNesting(html);
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_BODY;
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, bounded.data(), bounded.size());
  const std::size_t depth = treeDepth(output->root);
  gumbo_destroy_output(&options, output);
  if (depth > kMostDepth) {
    std::fprintf(stderr, "the bounded HTML nests %zu deep\n", depth);
    std::abort();
  }
  (void)corvelo::sanitizeHtml(html);
  // As markdown too: quotes, lists and emphasis nest in the converter's own HTML.
  if (html.size() <= (1 << 15)) (void)corvelo::markdownToHtml(html);
  return 0;
}
