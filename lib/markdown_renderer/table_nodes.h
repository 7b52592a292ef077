#pragma once
// Tables: head and body sections, rows and cells.

#include <map>
#include <string>

#include "lib/markdown_renderer/markdown_config.h"
#include "lib/markdown_renderer/span_node.h"

namespace corvelo::markdown {

class TableNode : public ElementNode {
 public:
  explicit TableNode(const MarkdownConfig& config) : config_(config) {}
  // As many slots per body row as the head's first row has cells: missing cells stay
  // empty, extra cells are left out.
  InlineSpan build() const override;

 private:
  const MarkdownConfig& config_;
};

class THeadNode : public ElementNode {};
class TBodyNode : public ElementNode {};
class TrNode : public ElementNode {};
// A cell and its column's alignment ("align": left, center or right), none when not given.
class TdNode : public ElementNode {
 public:
  explicit TdNode(const std::map<std::string, std::string>& attributes);
  CellAlign align() const { return align_; }
  InlineSpan build() const override;

 private:
  CellAlign align_ = CellAlign::none;
};

// A head cell: aligned as its column, centred when the column names no alignment.
class ThNode : public TdNode {
 public:
  using TdNode::TdNode;
};

}  // namespace corvelo::markdown
