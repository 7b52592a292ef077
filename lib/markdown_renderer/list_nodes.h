#pragma once
// Bullet and numbered lists and their items.

#include <map>
#include <string>

#include "lib/markdown_renderer/markdown_config.h"
#include "lib/markdown_renderer/span_node.h"

namespace corvelo::markdown {

class UlOrOLNode : public ElementNode {
 public:
  UlOrOLNode(std::string tag, const std::map<std::string, std::string>& attributes,
             const ListConfig& config);
  const std::string& tag() const { return tag_; }
  // Numbers the items it accepts from the list's start.
  void accept(std::unique_ptr<SpanNode> node) override;
  InlineSpan build() const override;
  // The number the last item accepted shows: the widest of the list.
  int lastNumber() const { return start_; }

 private:
  std::string tag_;
  const ListConfig& config_;
  int start_;
};

class ListNode : public ElementNode {
 public:
  explicit ListNode(const MarkdownConfig& config) : config_(config) {}
  int index() const { return index_; }
  void setIndex(int index) { index_ = index; }
  bool isOrdered() const;
  // Lists around the item's own list.
  int depth() const;
  bool isCheckbox() const;
  // The marker column and the item's text in one row.
  InlineSpan build() const override;

 private:
  const MarkdownConfig& config_;
  int index_ = 0;
};

}  // namespace corvelo::markdown
