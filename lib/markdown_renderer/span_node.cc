/*
 * Links element nodes to the children they accept and turns nodes into spans: an element's span
 * holds one built span per child, in order, and a text node reads its parent's style through the
 * link that accept sets.
 */
#include "lib/markdown_renderer/span_node.h"

namespace corvelo::markdown {

std::optional<TextStyle> SpanNode::parentStyle() const {
  return parent_ ? parent_->style() : std::nullopt;
}

void ElementNode::accept(std::unique_ptr<SpanNode> node) {
  node->parent_ = this;
  children_.push_back(std::move(node));
}

InlineSpan ElementNode::childrenSpan() const {
  InlineSpan out;
  out.children.reserve(children_.size());
  for (const auto& child : children_) out.children.push_back(child->build());
  return out;
}

InlineSpan TextNode::build() const {
  return InlineSpan::run(text_, mergeStyles(storedStyle_, parentStyle()));
}

double fontSizeOr(const std::optional<TextStyle>& style, double fallback) {
  return style && style->fontSize ? *style->fontSize : fallback;
}

double lineHeightOr(const std::optional<TextStyle>& style, const std::optional<TextStyle>& second,
                    double fallback) {
  // The first style's height wins over the second's; the fallback is used only when neither style
  // gives a height.
  if (style && style->height) return *style->height;
  if (second && second->height) return *second->height;
  return fallback;
}

}  // namespace corvelo::markdown
