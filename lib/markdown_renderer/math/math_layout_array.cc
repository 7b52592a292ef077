// Matrices, cases, alignments and arrays: a grid of cells centred on the axis, with the rules
// of an array's column spec and its \hline.
#include <algorithm>

#include "lib/markdown_renderer/math/math_layout.h"

namespace corvelo::math {
namespace {

// A row is at least as tall as a strut of TeX's 12 pt baseline skip at 10 pt: 70 % of it
// above the baseline and 30 % below.
constexpr double kBaselineSkipEm = 1.2;
// \doublerulesep: 2 pt between the rules of "||" and of \hline\hline.
constexpr double kDoubleRuleSepEm = 0.2;

ColumnAlign alignOf(const Array& array, std::size_t column) {
  if (array.alternateAlign) return column % 2 == 0 ? ColumnAlign::Right : ColumnAlign::Left;
  return array.columns[std::min(column, array.columns.size() - 1)];
}

int rulesAt(const std::vector<int>& rules, std::size_t index) {
  return index < rules.size() ? rules[index] : 0;
}

}  // namespace

Box Layouter::layoutArray(const Array& array, Style style) {
  Style cellStyle = array.cellStyle ? Style{*array.cellStyle, false} : style;
  std::size_t columnCount = 0;
  for (const auto& row : array.rows) columnCount = std::max(columnCount, row.size());

  std::vector<std::vector<Box>> cells;
  std::vector<double> widths(columnCount, 0);
  for (const auto& row : array.rows) {
    cells.emplace_back();
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (array.alternateAlign && c % 2 == 1) {
        // The right half of an alignment pair starts after an empty atom, so "&= b" gets the
        // spaces of a relation.
        NodeList cell = row[c];
        cell.insert(cell.begin(), Atom{AtomClass::Ord, Group{}});
        cells.back().push_back(layoutList(cell, cellStyle));
      } else {
        cells.back().push_back(layoutList(row[c], cellStyle));
      }
      widths[c] = std::max(widths[c], cells.back().back().width);
    }
  }

  double rule = ruleThickness();
  double ruleStep = rule + kDoubleRuleSepEm * basePx_;
  auto rulesWidth = [&](int count) { return count > 0 ? count * ruleStep - (ruleStep - rule) : 0; };
  // Columns, with the vertical rules at the middle of the gaps; an {array} has half a gap
  // also outside its first and last column.
  double halfGap = array.columnGapEm * em(style) / 2;
  std::vector<double> columnX(columnCount, 0);
  std::vector<double> ruleX;
  double x = 0;
  for (std::size_t c = 0; c <= columnCount; ++c) {
    bool edge = c == 0 || c == columnCount;
    bool insidePair = array.alternateAlign && c % 2 == 1;
    double before = edge ? (array.edgePadding && c > 0 ? halfGap : 0) : insidePair ? 0 : halfGap;
    double after = edge ? (array.edgePadding && c == 0 ? halfGap : 0) : insidePair ? 0 : halfGap;
    x += before;
    for (int r = 0; r < rulesAt(array.verticalRules, c); ++r) ruleX.push_back(x + r * ruleStep);
    x += rulesWidth(rulesAt(array.verticalRules, c)) + after;
    if (c < columnCount) {
      columnX[c] = x;
      x += widths[c];
    }
  }

  double strut = kBaselineSkipEm * array.rowStretch * em(style);
  double rowGap = array.rowGapEm * em(style);
  std::vector<double> baselines;
  std::vector<double> ruleY;  // tops of the horizontal rules
  double bottom = 0;
  auto addRules = [&](int count) {
    for (int r = 0; r < count; ++r) ruleY.push_back(bottom + r * ruleStep);
    bottom += rulesWidth(count);
  };
  for (std::size_t r = 0; r < cells.size(); ++r) {
    addRules(rulesAt(array.horizontalRules, r));
    double height = 0.7 * strut, depth = 0.3 * strut;
    for (const Box& cell : cells[r]) {
      height = std::max(height, cell.height);
      depth = std::max(depth, cell.depth);
    }
    double baseline = bottom + (r > 0 ? rowGap : 0) + height;
    baselines.push_back(baseline);
    bottom = baseline + depth;
    if (r < array.rowSpaces.size()) bottom += spaceWidth(array.rowSpaces[r], style);
  }
  addRules(rulesAt(array.horizontalRules, cells.size()));

  double centre = bottom / 2 + axis(style);  // the grid's baseline, measured from its top
  Box grid;
  for (std::size_t r = 0; r < cells.size(); ++r) {
    for (std::size_t c = 0; c < cells[r].size(); ++c) {
      Box& cell = cells[r][c];
      double slack = widths[c] - cell.width;
      ColumnAlign align = alignOf(array, c);
      double cellX = columnX[c] + (align == ColumnAlign::Left     ? 0
                                   : align == ColumnAlign::Center ? slack / 2
                                                                  : slack);
      grid.place(std::move(cell), cellX, baselines[r] - centre);
    }
  }
  for (double left : ruleX) grid.place(ruleBox(rule, bottom), left, bottom - centre);
  for (double top : ruleY) grid.place(ruleBox(x, rule), 0, top + rule - centre);
  grid.height = std::max(grid.height, centre);
  grid.depth = std::max(grid.depth, bottom - centre);
  grid.width = x;
  if (!array.left && !array.right) return grid;
  return fence(std::move(grid), array.left, array.right, style);
}

}  // namespace corvelo::math
