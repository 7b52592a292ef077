/*
 * Builds a table view from a table node's head and body sections. Head rows are taken whole and
 * set the column count, and body rows are fitted to that count. Each cell's text comes from its
 * children, and its alignment comes from the align attribute parsed when its td or th node is
 * made. A td node built on its own wraps its span in an aligned view only when it names an
 * alignment.
 */
#include "lib/markdown_renderer/table_nodes.h"

namespace corvelo::markdown {

namespace {

// Only element children count as rows or cells; any text nodes between them are skipped.
std::vector<const ElementNode*> elementChildren(const ElementNode& node) {
  std::vector<const ElementNode*> out;
  for (const auto& child : node.children())
    if (auto* e = dynamic_cast<const ElementNode*>(child.get())) out.push_back(e);
  return out;
}

// Builds the cell's children directly, so the cell node's own build, and the aligned view it could
// add, is bypassed; alignment travels in the TableCellView instead.
InlineSpan cellText(const ElementNode& cell) {
  InlineSpan out;
  for (const auto& child : cell.children()) out.children.push_back(child->build());
  return out;
}

}  // namespace

InlineSpan TableNode::build() const {
  TableView view;
  auto parent = parentStyle();
  view.borderColor = parent ? parent->color : std::nullopt;
  const TableConfig& table = config_.table();
  for (const auto& section : children_) {
    if (auto* head = dynamic_cast<const THeadNode*>(section.get())) {
      auto rows = elementChildren(*head);
      // The first head row fixes the column count; if there are several head sections, the last
      // one's first row wins.
      if (!rows.empty()) view.columns = static_cast<int>(rows.front()->children().size());
      for (const ElementNode* row : rows) {
        std::vector<std::optional<TableCellView>> cells;
        for (const ElementNode* cell : elementChildren(*row)) {
          auto* th = dynamic_cast<const ThNode*>(cell);
          // For example, a th with no alignment, or a td found in the head, is centred, while a th
          // marked right stays right.
          const CellAlign align = th && th->align() != CellAlign::none ? th->align() : CellAlign::center;
          cells.push_back(TableCellView{cellText(*cell), table.headPadding, align});
        }
        view.rows.push_back(std::move(cells));
        ++view.headRows;
      }
    } else if (auto* body = dynamic_cast<const TBodyNode*>(section.get())) {
      for (const ElementNode* row : elementChildren(*body)) {
        auto cells = elementChildren(*row);
        std::vector<std::optional<TableCellView>> slots(view.columns);
        for (size_t i = 0; i < slots.size() && i < cells.size(); ++i) {
          auto* td = dynamic_cast<const TdNode*>(cells[i]);
          slots[i] = TableCellView{cellText(*cells[i]), table.bodyPadding,
                                   td ? td->align() : CellAlign::none};
        }
        view.rows.push_back(std::move(slots));
      }
    }
  }
  return InlineSpan::embedded(std::move(view));
}

TdNode::TdNode(const std::map<std::string, std::string>& attributes) {
  auto found = attributes.find("align");
  const std::string align = found == attributes.end() ? "" : found->second;
  // Matched by substring in the order left, center, right, so any value containing "left" gives
  // left; a missing attribute becomes the empty string and leaves none.
  if (align.find("left") != std::string::npos) align_ = CellAlign::left;
  else if (align.find("center") != std::string::npos) align_ = CellAlign::center;
  else if (align.find("right") != std::string::npos) align_ = CellAlign::right;
}

InlineSpan TdNode::build() const {
  if (align_ == CellAlign::none) return childrenSpan();
  return InlineSpan::embedded(AlignedView{childrenSpan(), align_});
}

}  // namespace corvelo::markdown
