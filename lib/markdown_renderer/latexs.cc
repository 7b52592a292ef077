/*
 * Turns the parser's latex element into a span: the content and isInline attributes give the
 * formula and its kind, and the element's text is kept as its source.
 */
#include "lib/markdown_renderer/latexs.h"

namespace corvelo::markdown {

LatexNode::LatexNode(const Attributes& attributes, std::string textContent,
                     const MarkdownConfig& config)
    : content_(attributeOr(attributes, "content")),
      isInline_(attributeOr(attributes, "isInline") == "true"),
      source_(std::move(textContent)),
      config_(config) {}

InlineSpan LatexNode::build() const {
  auto parent = parentStyle();
  // Without a parent style, the paragraph style from the config is used.
  const TextStyle style = parent ? *parent : config_.p().textStyle;
  if (content_.empty()) return InlineSpan::run(source_, style);
  return InlineSpan::embedded(FormulaView{content_, source_, !isInline_, style});
}

}  // namespace corvelo::markdown
