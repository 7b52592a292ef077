/*
 * Turns list elements and their items into embedded views. A list numbers each item it accepts
 * from its `start` attribute and builds a ListView from what its children build. An item builds a
 * ListItemView whose marker is a checkbox when its first child is an input, a number when its
 * parent list's tag is "ol", or otherwise a bullet whose shape follows how deeply it is nested.
 * Items find their list through parent(), so numbers depend on the order in which the list accepts
 * them.
 */
#include "lib/markdown_renderer/list_nodes.h"

#include <charconv>

#include "lib/markdown_renderer/inline_nodes.h"

namespace corvelo::markdown {

namespace {
// A missing, non-numeric or partly numeric value gives 1: "7" gives 7, but "7a" and "" give 1.
int startOf(const std::map<std::string, std::string>& attributes) {
  auto found = attributes.find("start");
  if (found == attributes.end()) return 1;
  int value = 1;
  const std::string& text = found->second;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 1;
  return value;
}
}  // namespace

// One less than the start, so the first accepted item gets index start - 1, and start_ ends at the
// number the last item shows: with start 3 and three items, the indexes are 2, 3 and 4, and start_
// ends at 5.
UlOrOLNode::UlOrOLNode(std::string tag, const std::map<std::string, std::string>& attributes,
                       const ListConfig& config)
    : tag_(std::move(tag)), config_(config), start_(startOf(attributes) - 1) {}

void UlOrOLNode::accept(std::unique_ptr<SpanNode> node) {
  // Only list items take a number; other children are kept but leave start_ as it is.
  if (auto* item = dynamic_cast<ListNode*>(node.get())) item->setIndex(start_++);
  ElementNode::accept(std::move(node));
}

InlineSpan UlOrOLNode::build() const {
  ListView view;
  for (const auto& child : children_) view.items.push_back(child->build());
  return InlineSpan::embedded(std::move(view));
}

bool ListNode::isOrdered() const {
  auto* list = dynamic_cast<const UlOrOLNode*>(parent());
  return list && list->tag() == "ol";
}

int ListNode::depth() const {
  int depth = 0;
  // Counting starts at the grandparent, so an item of a top-level list has depth 0 (disc), one
  // list deeper has 1 (circle), then 2 (square), and 3 goes back to disc.
  for (const ElementNode* node = parent() ? parent()->parent() : nullptr; node;
       node = node->parent())
    if (auto* list = dynamic_cast<const UlOrOLNode*>(node))
      if (list->tag() == "ul" || list->tag() == "ol") ++depth;
  return depth;
}

bool ListNode::isCheckbox() const {
  return !children_.empty() && dynamic_cast<const InputNode*>(children_.front().get());
}

InlineSpan ListNode::build() const {
  const PConfig& p = config_.p();
  auto parent = parentStyle();
  const double fontSize = fontSizeOr(parent, *p.textStyle.fontSize);
  const double factor = lineHeightOr(parent, p.textStyle, 1.2);

  ListItemView view;
  view.markerWidth = config_.li().marginLeft;
  view.marginBottom = config_.li().marginBottom;
  view.markerColor = parent ? parent->color : std::nullopt;
  size_t first = 0;
  if (isCheckbox()) {
    view.marker = ListItemView::MarkerKind::checkbox;
    view.checkbox = children_.front()->build();
    first = 1;
  } else if (isOrdered()) {
    view.marker = ListItemView::MarkerKind::ordered;
    view.index = index_;
    // isOrdered has already found that the parent is a UlOrOLNode.
    view.widestNumber = static_cast<const UlOrOLNode*>(this->parent())->lastNumber();
    view.numberStyle = p.textStyle;
  } else {
    view.marker = ListItemView::MarkerKind::bullet;
    static constexpr BulletShape shapes[] = {BulletShape::disc, BulletShape::circle,
                                             BulletShape::square};
    view.bullet = shapes[depth() % 3];
    // Puts the bullet mid-line less 3 pixels; at font size 16 and line height 1.2 this is 6.6.
    view.bulletTop = fontSize * factor / 2 - 3;
  }
  // An empty item (no children, or only its checkbox) has an empty text.
  for (size_t i = first; i < children_.size(); ++i) {
    // A nested list that follows other content starts on a line of its own.
    if (i > first && dynamic_cast<const UlOrOLNode*>(children_[i].get()))
      view.text.children.push_back(InlineSpan::run("\n"));
    view.text.children.push_back(children_[i]->build());
  }
  return InlineSpan::embedded(std::move(view));
}

}  // namespace corvelo::markdown
