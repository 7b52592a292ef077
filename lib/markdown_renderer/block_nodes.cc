/*
 * Builds the inline spans for headings and quotes. A heading becomes a HeadingView with its rule
 * only when its config has a divider; without one it is its plain children. A quote becomes a
 * BlockquoteView. When its callout attribute names a known kind, it also gets a side bar in that
 * kind's colour and a title line above its children.
 */
#include "lib/markdown_renderer/block_nodes.h"

namespace corvelo::markdown {

InlineSpan HeadingNode::build() const {
  auto divider = config_.divider();
  if (!divider) return childrenSpan();
  auto parent = parentStyle();
  // The rule takes the inherited text colour when there is a parent style, and otherwise gets
  // nullopt.
  std::optional<Argb> colour = parent ? parent->color : std::nullopt;
  return InlineSpan::embedded(
      HeadingView{childrenSpan(), divider->copy(colour), config_.padding()});
}

namespace {

// The colours GitHub gives the alert kinds.
std::optional<Argb> calloutColour(const std::string& kind) {
  static const std::map<std::string, Argb> colours{{"note", 0xFF0969DA},
                                                   {"tip", 0xFF1A7F37},
                                                   {"important", 0xFF8250DF},
                                                   {"warning", 0xFF9A6700},
                                                   {"caution", 0xFFCF222E}};
  auto found = colours.find(kind);
  // Unknown or empty kinds give no colour, and the node then builds as an ordinary quote.
  if (found == colours.end()) return std::nullopt;
  return found->second;
}

std::string attributeOr(const std::map<std::string, std::string>& attributes, const char* name) {
  auto found = attributes.find(name);
  // A missing attribute reads as an empty string, so a quote without "callout" stays plain, and an
  // alert without a title shows an empty first line.
  return found == attributes.end() ? "" : found->second;
}

}  // namespace

BlockquoteNode::BlockquoteNode(const BlockquoteConfig& config,
                               const std::map<std::string, std::string>& attributes)
    : config_(config),
      calloutTitle_(attributeOr(attributes, "callout-title")),
      calloutColour_(calloutColour(attributeOr(attributes, "callout"))) {}

InlineSpan BlockquoteNode::build() const {
  if (!calloutColour_) return InlineSpan::embedded(BlockquoteView{childrenSpan(), config_});
  // A copy, so the shared config keeps its own side colour for other quotes.
  BlockquoteConfig config = config_;
  config.sideColor = *calloutColour_;
  InlineSpan content;
  // The title at the size of the quote's text, which its paragraphs give it.
  auto parent = parentStyle();
  // For example, a parent font size of 14 gives a 14 title; with no parent style or no size the
  // title is 16.
  const double size = parent && parent->fontSize ? *parent->fontSize : 16;
  content.children.push_back(InlineSpan::run(
      calloutTitle_ + "\n", mergeStyles(parent, TextStyle{.fontSize = size, .fontWeight = 600,
                                                           .color = calloutColour_})));
  content.children.push_back(childrenSpan());
  return InlineSpan::embedded(BlockquoteView{std::move(content), config});
}

}  // namespace corvelo::markdown
