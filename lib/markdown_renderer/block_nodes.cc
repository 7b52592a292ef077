#include "lib/markdown_renderer/block_nodes.h"

namespace corvelo::markdown {

InlineSpan HeadingNode::build() const {
  auto divider = config_.divider();
  if (!divider) return childrenSpan();
  auto parent = parentStyle();
  std::optional<Argb> colour = parent ? parent->color : std::nullopt;
  return InlineSpan::embedded(
      HeadingView{childrenSpan(), divider->copy(colour), config_.padding()});
}

InlineSpan BlockquoteNode::build() const {
  return InlineSpan::embedded(BlockquoteView{childrenSpan(), config_});
}

}  // namespace corvelo::markdown
