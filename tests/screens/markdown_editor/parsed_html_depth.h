#pragma once
// The depth of the tree an HTML5 parser builds of a fragment, parsed as the export's
// sanitiser parses it: the measure the nesting bound must keep small.

#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace corvelo::testing {

inline std::size_t parsedHtmlDepth(std::string_view html) {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_BODY;
  options.max_errors = 0;
  auto destroy = [](GumboOutput* output) { gumbo_destroy_output(&kGumboDefaultOptions, output); };
  std::unique_ptr<GumboOutput, decltype(destroy)> output(
      gumbo_parse_with_options(&options, html.data(), html.size()), destroy);
  std::size_t deepest = 0;
  std::vector<std::pair<const GumboNode*, std::size_t>> pending = {{output->root, 0}};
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

}  // namespace corvelo::testing
