// Matrices, cases and alignments: a grid of cells centred on the axis.
#include <algorithm>

#include "lib/markdown_renderer/math/math_layout.h"

namespace corvelo::math {
namespace {

// A row is at least as tall as a strut of TeX's 12 pt baseline skip at 10 pt: 70 % of it
// above the baseline and 30 % below.
constexpr double kBaselineSkipEm = 1.2;

ColumnAlign alignOf(const Array& array, std::size_t column) {
  if (array.alternateAlign) return column % 2 == 0 ? ColumnAlign::Right : ColumnAlign::Left;
  return array.columns[std::min(column, array.columns.size() - 1)];
}

}  // namespace

Box Layouter::layoutArray(const Array& array, Style style) {
  Style cellStyle{array.cellStyle, false};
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

  std::vector<double> columnX(columnCount, 0);
  double x = 0;
  for (std::size_t c = 0; c < columnCount; ++c) {
    columnX[c] = x;
    x += widths[c];
    bool insidePair = array.alternateAlign && c % 2 == 0;
    if (c + 1 < columnCount && !insidePair) x += array.columnGapEm * em(style);
  }

  double strut = kBaselineSkipEm * array.rowStretch * em(style);
  double rowGap = array.rowGapEm * em(style);
  std::vector<double> baselines;
  double bottom = 0;
  for (std::size_t r = 0; r < cells.size(); ++r) {
    double height = 0.7 * strut, depth = 0.3 * strut;
    for (const Box& cell : cells[r]) {
      height = std::max(height, cell.height);
      depth = std::max(depth, cell.depth);
    }
    double baseline = bottom + (r > 0 ? rowGap : 0) + height;
    baselines.push_back(baseline);
    bottom = baseline + depth;
  }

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
  grid.height = std::max(grid.height, centre);
  grid.depth = std::max(grid.depth, bottom - centre);
  grid.width = x;
  if (!array.left && !array.right) return grid;
  return fence(std::move(grid), array.left, array.right, style);
}

}  // namespace corvelo::math
