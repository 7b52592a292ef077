/*
 * Builds the layout box tree for an inline span. flattenSpan() splits the span into runs of text,
 * which become TextBoxes, and embedded blocks, whose view variant blockBox() sends to the
 * embedBox() overload for its type. Blocks that hold spans of their own (headings, list items,
 * table cells, quotes) call buildSpanBox() again, so the tree follows the nesting. Tables and
 * display formulas get box classes of their own here, and list markers and rules are PaintBoxes. A
 * code block is a WidgetBox that stands in with an estimated height until its widget is made or an
 * existing one is taken over.
 */
#include "lib/markdown_renderer/span_boxes.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "lib/markdown_renderer/code_block_view.h"
#include "lib/markdown_renderer/text_box.h"
#include "lib/markdown_renderer/typeset_formula.h"

namespace corvelo::markdown {

namespace {

using Paint = PaintBox::Paint;

std::unique_ptr<LayoutBox> textBox(FlatText text, ViewContext& context, Gtk::Widget& owner,
                                   TextBox::Options options = {}) {
  return std::make_unique<TextBox>(std::move(text), context, owner, options);
}

// Any alignment but centre and right lays out to the left.
Pango::Alignment pangoAlignment(CellAlign align) {
  if (align == CellAlign::center) return Pango::ALIGN_CENTER;
  if (align == CellAlign::right) return Pango::ALIGN_RIGHT;
  return Pango::ALIGN_LEFT;
}

// Text with an alignment inside the width it is given (cells, aligned cell text); anything
// richer than one run of text keeps to the left.
std::unique_ptr<LayoutBox> alignedBox(const InlineSpan& span, CellAlign align,
                                      ViewContext& context, Gtk::Widget& owner) {
  // The alignment reaches Pango only through a lone text run with exactWidth set. An empty span
  // gives an empty StackBox.
  std::vector<Segment> segments = flattenSpan(span);
  if (segments.empty()) return std::make_unique<StackBox>();
  if (segments.size() == 1 && std::holds_alternative<FlatText>(segments.front()))
    return textBox(std::get<FlatText>(std::move(segments.front())), context, owner,
                   TextBox::Options{.alignment = pangoAlignment(align), .exactWidth = true});
  return buildSpanBox(span, context, owner);
}

// A display formula: centred, with 16 above and below; a \tag's number at the right margin,
// the formula moved left of it where the width is too small to keep it centred.
class FormulaBox : public LayoutBox {
 public:
  FormulaBox(const FormulaView& view, Gtk::Widget& owner) : view_(view), owner_(owner) {}
  // Wide enough for the tag's space on both sides, so the formula can sit centred without running
  // into the tag.
  double naturalWidth() override {
    return std::ceil(formula().width() + 2 * formula().tagSpace());
  }
  void draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    // The baseline sits 16 below the top. With a tag, x is capped so that tagSpace stays free at
    // the right: width 400, formula 300 and tag space 60 give a centred x of 50, capped to 40. The
    // tag is drawn at the right edge, or right of the formula where that is wider, and x never
    // goes below 0.
    const double baseline = 16 + formula().ascent();
    double x = (width() - formula().width()) / 2;
    if (formula().tagSpace() > 0) {
      x = std::min(x, width() - formula().tagSpace() - formula().width());
      formula().drawTag(cr, std::max(width(), formula().width() + formula().tagSpace()), baseline);
    }
    formula().draw(cr, std::max(0.0, x), baseline);
  }

 protected:
  double doLayout(double) override {
    // The 32 is the 16 above plus the 16 below.
    return std::ceil(formula().ascent() + formula().descent()) + 32;
  }

 private:
  // The formula is typeset only on first use, by measuring or by drawing.
  const TypesetFormula& formula() {
    if (!formula_) formula_ = std::make_unique<TypesetFormula>(view_.tex, view_.source, view_.style, owner_);
    return *formula_;
  }
  FormulaView view_;
  Gtk::Widget& owner_;
  std::unique_ptr<TypesetFormula> formula_;
};

// Rows and columns with lines of width 1 around and between all cells; every column as wide
// as its widest cell, narrowed in proportion when the table would not fit.
class TableBox : public ContainerBox {
 public:
  TableBox(int columns, Argb lineColour) : columns_(columns), line_(lineColour) {}

  // A row longer than any before it raises the column count. Null cells keep their slot, so later
  // cells stay in their columns. The container owns the cells, and the rows hold plain pointers to
  // them.
  void addRow(std::vector<std::unique_ptr<LayoutBox>> cells) {
    columns_ = std::max<int>(columns_, static_cast<int>(cells.size()));
    std::vector<LayoutBox*> row;
    for (auto& cell : cells) row.push_back(cell ? &add(std::move(cell)) : nullptr);
    rows_.push_back(std::move(row));
  }

  double naturalWidth() override {
    const std::vector<double> natural = naturalColumns();
    // One pixel of line is added per column, plus the outer line.
    return std::accumulate(natural.begin(), natural.end(), 0.0) + columns_ + 1;
  }

  // Only the lines are painted: the cells show whatever lies behind the table (a dialog's
  // background is not the theme's base colour).
  void draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    // All lines go into one path and one fill, and the cells are drawn over them afterwards.
    const double total = tableWidth(), tall = height();
    setSourceArgb(cr, line_);
    double y = 0;
    cr->rectangle(0, y, total, 1);
    for (double rowHeight : rowHeights_) {
      y += 1 + rowHeight;
      cr->rectangle(0, y, total, 1);
    }
    double x = 0;
    cr->rectangle(x, 0, 1, tall);
    for (double columnWidth : widths_) {
      x += 1 + columnWidth;
      cr->rectangle(x, 0, 1, tall);
    }
    cr->fill();
    ContainerBox::draw(cr);
  }

 protected:
  double doLayout(double width) override {
    widths_ = naturalColumns();
    const double lines = columns_ + 1;
    const double natural = std::accumulate(widths_.begin(), widths_.end(), 0.0);
    // A table that does not fit shrinks every column by one factor. Natural widths 200 and 100,
    // with 3 pixels of lines in a width of 153, give a scale of 0.5 and so widths of 100 and 50.
    // Flooring keeps the sum within the width.
    if (natural + lines > width && natural > 0) {
      const double scale = std::max(0.0, width - lines) / natural;
      for (double& w : widths_) w = std::floor(w * scale);
    }
    rowHeights_.clear();
    double y = 1;
    for (auto& row : rows_) {
      // A row is as tall as its tallest cell with margins, and each cell lays out in its column's
      // width minus its side margins.
      double rowHeight = 0;
      for (size_t c = 0; c < row.size(); ++c) {
        if (!row[c]) continue;
        LayoutBox& cell = *row[c];
        const double inner = std::max(0.0, widths_[c] - cell.margin.left - cell.margin.right);
        rowHeight = std::max(rowHeight, cell.layout(inner) + cell.margin.top + cell.margin.bottom);
      }
      double x = 1;
      for (size_t c = 0; c < row.size(); ++c) {
        if (row[c]) {
          LayoutBox& cell = *row[c];
          const double used = cell.height() + cell.margin.top + cell.margin.bottom;
          // Cells shorter than the row are centred in it vertically.
          place(cell, x + cell.margin.left, y + cell.margin.top + (rowHeight - used) / 2);
        }
        x += widths_[c] + 1;
      }
      rowHeights_.push_back(rowHeight);
      y += rowHeight + 1;
    }
    // The height counts the line below the last row; a table without rows takes no height.
    return rows_.empty() ? 0 : y;
  }

 private:
  std::vector<double> naturalColumns() {
    std::vector<double> natural(columns_, 0.0);
    // Each cell's natural width is rounded up and its side margins are added; empty slots add
    // nothing.
    for (auto& row : rows_)
      for (size_t c = 0; c < row.size(); ++c)
        if (row[c])
          natural[c] = std::max(natural[c], std::ceil(row[c]->naturalWidth()) +
                                                row[c]->margin.left + row[c]->margin.right);
    return natural;
  }
  double tableWidth() const {
    return std::accumulate(widths_.begin(), widths_.end(), 0.0) + columns_ + 1;
  }

  int columns_;
  Argb line_;
  std::vector<std::vector<LayoutBox*>> rows_;  // null: an empty slot
  std::vector<double> widths_, rowHeights_;
};

std::unique_ptr<LayoutBox> rule(Gtk::Widget& owner, double space, double thickness, Argb colour) {
  // The bar is `thickness` tall, `space` below the top, and runs across the full width it is
  // given.
  return std::make_unique<PaintBox>(
      owner, -1, std::ceil(space + thickness),
      [space, thickness, colour](const Cairo::RefPtr<Cairo::Context>& cr, double w, double,
                                 Gtk::Widget&) {
        setSourceArgb(cr, colour);
        cr->rectangle(0, space, w, thickness);
        cr->fill();
      });
}

// An ordered item's number as it is drawn: the number and ".", in the number's style.
Glib::RefPtr<Pango::Layout> numberLayout(int number, const TextStyle& style, Gtk::Widget& widget) {
  auto layout = widget.create_pango_layout(std::to_string(number) + ".");
  layout->set_font_description(fontOf(style, widget.get_pango_context()->get_font_description()));
  return layout;
}

// A space's width between the number and the item's text.
double numberGap(const TextStyle& style) {
  // About a third of the font size: the default of 16 gives round(4.8) = 5.
  return std::round(style.fontSize.value_or(16) * 0.3);
}

// The marker column: wider than its own width when the list's widest number needs it, as a
// number cut at its left would read as another.
double markerColumnWidth(const ListItemView& view, Gtk::Widget& owner) {
  if (view.marker != ListItemView::MarkerKind::ordered) return view.markerWidth;
  int lw = 0, lh = 0;
  // Measures the widest number the list shows, at least this item's own. In a list whose widest
  // number is 10, "10." sets the column width for every item.
  numberLayout(std::max(view.widestNumber, view.index + 1), view.numberStyle, owner)
      ->get_pixel_size(lw, lh);
  return std::max(view.markerWidth, lw + numberGap(view.numberStyle));
}

std::unique_ptr<LayoutBox> markerFor(const ListItemView& view, double width, ViewContext& context,
                                     Gtk::Widget& owner) {
  using Kind = ListItemView::MarkerKind;
  if (view.marker == Kind::checkbox) return alignedBox(view.checkbox, CellAlign::center, context, owner);
  const auto colour = view.markerColor;
  if (view.marker == Kind::ordered) {
    // Painted, not a text box: the number is left out of the text selection.
    const int number = view.index + 1;
    const TextStyle style = view.numberStyle;
    return std::make_unique<PaintBox>(
        owner, width, std::floor(style.fontSize.value_or(16) * 1.2),
        [number, style, colour](const Cairo::RefPtr<Cairo::Context>& cr, double w, double,
                                Gtk::Widget& widget) {
          auto layout = numberLayout(number, style, widget);
          int lw = 0, lh = 0;
          layout->get_pixel_size(lw, lh);
          setInkOr(widget, cr, colour);
          // The number is right-aligned to a gap before the column's right edge, so numbers of
          // different widths line up at their dots. The lambda holds copies of the number, style
          // and colour, so painting does not depend on the view.
          cr->move_to(std::floor(w) - numberGap(style) - lw, 0);
          layout->show_in_cairo_context(cr);
        });
  }
  const BulletShape shape = view.bullet;
  const double top = view.bulletTop;
  return std::make_unique<PaintBox>(
      owner, width, std::floor(std::max(0.0, top) + 6),
      [shape, top, colour](const Cairo::RefPtr<Cairo::Context>& cr, double w, double,
                           Gtk::Widget& widget) {
        // The bullet's centre is mid-column and 3 below its top (the top clamped at 0). The box is
        // 6 taller than that top, which leaves room for the disc of radius 3 or the square 6 wide.
        const double cx = std::floor(w) / 2.0, cy = std::max(0.0, top) + 3;
        setInkOr(widget, cr, colour);
        switch (shape) {
          case BulletShape::disc:
            cr->arc(cx, cy, 3, 0, 2 * M_PI);
            cr->fill();
            break;
          case BulletShape::circle:
            cr->set_line_width(1);
            cr->arc(cx, cy, 2.5, 0, 2 * M_PI);
            cr->stroke();
            break;
          case BulletShape::square:
            cr->rectangle(cx - 3, cy - 3, 6, 6);
            cr->fill();
            break;
        }
      });
}

std::unique_ptr<LayoutBox> embedBox(const HeadingView& view, ViewContext& context,
                                    Gtk::Widget& owner) {
  auto column = std::make_unique<StackBox>();
  // The padding goes on the column, around both the text and the divider below it.
  column->margin = view.padding;
  column->add(buildSpanBox(view.text, context, owner));
  column->add(rule(owner, view.divider.space, view.divider.height, view.divider.color));
  return column;
}

std::unique_ptr<LayoutBox> embedBox(const ListView& view, ViewContext& context,
                                    Gtk::Widget& owner) {
  auto column = std::make_unique<StackBox>();
  column->margin.top = view.spaceAbove;
  for (const InlineSpan& item : view.items) column->add(buildSpanBox(item, context, owner));
  return column;
}

std::unique_ptr<LayoutBox> embedBox(const ListItemView& view, ViewContext& context,
                                    Gtk::Widget& owner) {
  const double markerWidth = markerColumnWidth(view, owner);
  // The marker takes a column of the measured width to the left of the item's text; the item's
  // bottom margin spaces it from the next item.
  auto row = std::make_unique<RowBox>(markerFor(view, markerWidth, context, owner), markerWidth,
                                      buildSpanBox(view.text, context, owner), false);
  row->margin.bottom = view.marginBottom;
  return row;
}

std::unique_ptr<LayoutBox> embedBox(const TableView& view, ViewContext& context,
                                    Gtk::Widget& owner) {
  auto table = std::make_unique<TableBox>(view.columns, view.borderColor.value_or(0xFF9E9E9E));
  for (size_t r = 0; r < view.rows.size(); ++r) {
    std::vector<std::unique_ptr<LayoutBox>> cells;
    for (const auto& slot : view.rows[r]) {
      // An empty slot goes in as null, so the cells after it keep their columns.
      if (!slot) {
        cells.push_back(nullptr);
        continue;
      }
      // Head cells come with their column's alignment, centred where it names none.
      auto cell = alignedBox(slot->text, slot->align, context, owner);
      cell->margin = slot->padding;
      cells.push_back(std::move(cell));
    }
    table->addRow(std::move(cells));
  }
  return table;
}

std::unique_ptr<LayoutBox> embedBox(const AlignedView& view, ViewContext& context,
                                    Gtk::Widget& owner) {
  return alignedBox(view.text, view.align, context, owner);
}

std::unique_ptr<LayoutBox> embedBox(const BlockquoteView& view, ViewContext& context,
                                    Gtk::Widget& owner) {
  const BlockquoteConfig config = view.config;
  // The side bar is given height 0 and paints whatever height it is drawn at.
  auto bar = std::make_unique<PaintBox>(
      owner, config.sideWidth, 0,
      [colour = config.sideColor](const Cairo::RefPtr<Cairo::Context>& cr, double w, double h,
                                  Gtk::Widget&) {
        setSourceArgb(cr, colour);
        cr->rectangle(0, 0, w, h);
        cr->fill();
      });
  auto content = buildSpanBox(view.content, context, owner);
  content->margin = config.padding;
  auto row = std::make_unique<RowBox>(std::move(bar), config.sideWidth, std::move(content), true);
  row->margin = config.margin;
  return row;
}

std::unique_ptr<LayoutBox> embedBox(const HrView& view, ViewContext&, Gtk::Widget& owner) {
  return rule(owner, 0, view.config.height, view.config.color);
}

std::unique_ptr<LayoutBox> embedBox(const CodeBlockView& view, ViewContext& context,
                                    Gtk::Widget&) {
  // Every line has the same height, so the frame's height is all the estimate needs.
  const double lines = std::max<size_t>(1, view.lineTexts().size()) * kCodeLineHeight;
  // The estimate counts at least one line, so an empty block still gets one, and adds the frame
  // height only where the context can give it for the width. The context is held by reference and
  // must outlive the box; the view is copied into each callback.
  return std::make_unique<WidgetBox>(
      [view, &context] { return buildCodeBlockWidget(view, context); },
      [&context, lines](double width) {
        return lines + (context.codeFrameHeight ? context.codeFrameHeight(width) : 0);
      },
      [view](Gtk::Widget& widget) { return updateCodeBlockWidget(widget, view); });
}

std::unique_ptr<LayoutBox> embedBox(const FormulaView& view, ViewContext&, Gtk::Widget& owner) {
  return std::make_unique<FormulaBox>(view, owner);
}

// Images and task boxes sit in the text: they never come here as blocks.
std::unique_ptr<LayoutBox> embedBox(const ImageView&, ViewContext&, Gtk::Widget&) {
  return std::make_unique<StackBox>();
}
std::unique_ptr<LayoutBox> embedBox(const CheckboxView&, ViewContext&, Gtk::Widget&) {
  return std::make_unique<StackBox>();
}

std::unique_ptr<LayoutBox> blockBox(const BlockSegment& block, ViewContext& context,
                                    Gtk::Widget& owner) {
  // Overload resolution on each view type picks the matching embedBox() above.
  return std::visit([&](const auto& view) { return embedBox(view, context, owner); },
                    block.embed->view);
}

}  // namespace

std::unique_ptr<LayoutBox> buildSpanBox(const InlineSpan& span, ViewContext& context,
                                        Gtk::Widget& owner) {
  std::vector<Segment> segments = flattenSpan(span);
  // A lone segment is returned without a StackBox around it; no segments give an empty column.
  if (segments.size() == 1) {
    if (auto* text = std::get_if<FlatText>(&segments.front()))
      return textBox(std::move(*text), context, owner);
    return blockBox(std::get<BlockSegment>(segments.front()), context, owner);
  }
  auto column = std::make_unique<StackBox>();
  for (Segment& segment : segments) {
    if (auto* text = std::get_if<FlatText>(&segment))
      column->add(textBox(std::move(*text), context, owner));
    else
      column->add(blockBox(std::get<BlockSegment>(segment), context, owner));
  }
  return column;
}

Gtk::Widget* WidgetBox::make() {
  // The widget is built only once; invalidate() makes the next layout use its real height in place
  // of the estimate.
  if (!made_) {
    made_ = true;
    widget_ = make_();
    invalidate();
  }
  return widget_;
}

bool WidgetBox::takeOver(Gtk::Widget& widget) {
  // Only a box not yet made takes over a widget, and only one that its reuse callback accepts.
  if (made_ || !reuse_ || !reuse_(widget)) return false;
  made_ = true;
  widget_ = &widget;
  invalidate();
  return true;
}

void WidgetBox::forgetWidget() {
  // made_ stays set, so make() does not build the widget again and layout gives 0.
  widget_ = nullptr;
  invalidate();
}

double WidgetBox::naturalWidth() {
  if (!widget_) return 0;
  int minimum = 0, natural = 0;
  widget_->get_preferred_width(minimum, natural);
  return natural;
}

double WidgetBox::doLayout(double width) {
  // Before a widget is made, the estimate stands in. Afterwards the height is the widget's natural
  // height for the width, and that width is never narrower than the widget's minimum.
  if (!made_) return estimate_(width);
  if (!widget_) return 0;
  int minimum = 0, natural = 0;
  widget_->get_preferred_width(minimum, natural);
  widget_->get_preferred_height_for_width(std::max(static_cast<int>(width), minimum), minimum,
                                          natural);
  return natural;
}

}  // namespace corvelo::markdown
