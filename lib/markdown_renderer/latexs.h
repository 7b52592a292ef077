#pragma once
// The "latex" element made by the parser for every formula, as a span node.

#include "lib/markdown_renderer/inline_nodes.h"

namespace corvelo::markdown {

class LatexNode : public SpanNode {
 public:
  LatexNode(const Attributes& attributes, std::string textContent, const MarkdownConfig& config);
  // An empty formula shows its source as text; any other is typeset by the view (which shows
  // the source in red when it does not typeset).
  InlineSpan build() const override;

 private:
  std::string content_;
  bool isInline_;
  std::string source_;
  const MarkdownConfig& config_;
};

}  // namespace corvelo::markdown
