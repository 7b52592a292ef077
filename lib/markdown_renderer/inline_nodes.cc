/*
 * Builds the styles and inline spans of inline markdown elements. Links mark every run beneath
 * them with their href and add a trailing space, which a superscript removes again. Images and
 * task boxes become embedded views sized from the surrounding text style. Nodes read attributes by
 * name through attributeOr, which gives an empty string for a missing one.
 */
#include "lib/markdown_renderer/inline_nodes.h"

#include <algorithm>
#include <cctype>

#include "lib/markdown_renderer/view_context.h"

namespace corvelo::markdown {

namespace {
// Recursion reaches nested runs, such as emphasis inside a link, so every run opens the link.
void linkAll(InlineSpan& span, const std::string& href) {
  span.link = href;
  for (InlineSpan& child : span.children) linkAll(child, href);
}
}  // namespace

std::optional<TextStyle> CodeNode::style() const {
  TextStyle style = config_.style.merge(parentStyle());
  if (!style.color && isDarkTheme()) style.color = kCodeInkOnLightFill;
  return style;
}

std::string attributeOr(const Attributes& attributes, const std::string& name) {
  auto found = attributes.find(name);
  return found == attributes.end() ? std::string() : found->second;
}

LinkNode::LinkNode(const Attributes& attributes, const LinkConfig& config)
    : href_(attributeOr(attributes, "href")), config_(config) {}

std::optional<TextStyle> SupNode::style() const {
  auto parent = parentStyle();
  // A size of 16 is assumed when no parent size is given; a parent size of 20 gives a 15-pixel
  // superscript raised by 7.
  const double size = parent && parent->fontSize ? *parent->fontSize : 16;
  return mergeStyles(parent, TextStyle{.fontSize = size * 0.75, .rise = size * 0.35});
}

InlineSpan SupNode::build() const {
  InlineSpan out = childrenSpan();
  // Depth first to the last run: a link's trailing space.
  InlineSpan* last = &out;
  while (!last->embed && !last->children.empty()) last = &last->children.back();
  // Only a leaf run that is exactly one space is emptied; an embed or any other text is left as it
  // is.
  if (!last->embed && last->text == " ") last->text.clear();
  return out;
}

InlineSpan LinkNode::build() const {
  InlineSpan out;
  for (const auto& child : children_) {
    InlineSpan span = child->build();
    linkAll(span, href_);
    out.children.push_back(std::move(span));
  }
  // The space is added only when the link has at least one child, so an empty link yields no run.
  if (!children_.empty()) out.children.push_back(InlineSpan::run(" "));
  return out;
}

ImageNode::ImageNode(const Attributes& attributes, const MarkdownConfig& config)
    : src_(attributeOr(attributes, "src")), alt_(attributeOr(attributes, "alt")),
      config_(config) {}

InlineSpan ImageNode::build() const {
  const TextStyle& paragraph = config_.p().textStyle;
  auto parent = parentStyle();
  ImageView view;
  view.src = src_;
  view.alt = alt_;
  // Only the direct parent is checked. The painter uses this flag so that tapping a linked image
  // does not open the viewer.
  view.inLink = dynamic_cast<const LinkNode*>(this->parent()) != nullptr;
  view.errorStyle = parent ? *parent : paragraph;
  // The icon is as tall as one line of the surrounding text: its font size times its line height.
  view.errorIconSize = fontSizeOr(parent, *paragraph.fontSize) *
                       lineHeightOr(parent, paragraph, 1.2);
  return InlineSpan::embedded(std::move(view));
}

InputNode::InputNode(const Attributes& attributes, const MarkdownConfig& config)
    : config_(config) {
  auto found = attributes.find("checked");
  if (found != attributes.end()) {
    std::string value = found->second;
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // The comparison ignores case, so "TRUE" also counts as checked; any other value, or no
    // attribute, leaves the box unchecked.
    checked_ = value == "true";
  }
}

InlineSpan InputNode::build() const {
  auto parent = parentStyle();
  const double fontSize = fontSizeOr(parent, 16);
  const double factor = lineHeightOr(parent, config_.p().textStyle, 1.5);
  // The box's offset is half the line height less 12: 16 × 1.5 = 24 gives 0, and a taller line
  // pushes the box down.
  return InlineSpan::embedded(CheckboxView{checked_, fontSize * factor / 2 - 12});
}

}  // namespace corvelo::markdown
