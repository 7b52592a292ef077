/*
 * Turns the embedded block views produced by the markdown nodes into GTK widgets, with one
 * buildEmbedWidget overload per view type. Fixed decorations such as quote bars, list markers and
 * rules are Painted areas whose lambdas capture copies of what they draw. Tables are a TableGrid
 * that paints its lines behind the cells, and display formulas are typeset lazily by
 * DisplayFormula. Text that flattens to one text segment goes into a single RichTextView; other
 * text goes through buildSpanWidget. Widgets are made with make_managed, so the container they are
 * packed into owns them.
 */
#include "lib/markdown_renderer/block_widgets.h"

#include <cmath>

#include "lib/markdown_renderer/rich_text_view.h"
#include "lib/markdown_renderer/span_widgets.h"
#include "lib/markdown_renderer/typeset_formula.h"

namespace corvelo::markdown {

namespace {

// A widget that only paints: a fixed-height bar, a marker, a rule.
class Painted : public Gtk::DrawingArea {
 public:
  using Paint = std::function<void(Gtk::Widget&, const Cairo::RefPtr<Cairo::Context>&)>;
  // A width or height of -1 leaves that dimension to the container; the rules and the quote bar
  // use it to stretch.
  Painted(int width, int height, Paint paint) : paint_(std::move(paint)) {
    set_size_request(width, height);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    paint_(*this, cr);
    // Returning true stops any further draw handlers for this widget.
    return true;
  }

 private:
  Paint paint_;
};

// An explicit colour wins. Otherwise the widget's current foreground colour for its state flags is
// used, so the marker follows the theme and the widget's state.
void setInkOr(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr,
              std::optional<Argb> colour) {
  if (colour) {
    setSourceArgb(cr, *colour);
    return;
  }
  const Gdk::RGBA ink = widget.get_style_context()->get_color(widget.get_state_flags());
  cr->set_source_rgba(ink.get_red(), ink.get_green(), ink.get_blue(), ink.get_alpha());
}

void setMargins(Gtk::Widget& widget, const Insets& insets) {
  // Insets are doubles truncated to whole pixels; 12.7 becomes 12.
  widget.set_margin_left(static_cast<int>(insets.left));
  widget.set_margin_top(static_cast<int>(insets.top));
  widget.set_margin_right(static_cast<int>(insets.right));
  widget.set_margin_bottom(static_cast<int>(insets.bottom));
}

Gtk::Widget* textWidget(const InlineSpan& span, ViewContext& context, Pango::Alignment alignment,
                        Gtk::Align halign) {
  std::vector<Segment> segments = flattenSpan(span);
  // Only a single plain-text segment can go into one RichTextView with the requested Pango
  // alignment. Anything else goes through buildSpanWidget, where only halign is applied.
  if (segments.size() == 1 && std::holds_alternative<FlatText>(segments.front())) {
    auto* text = Gtk::make_managed<RichTextView>(std::get<FlatText>(std::move(segments.front())),
                                                 context, RichTextView::Options{true, alignment});
    text->set_halign(halign);
    return text;
  }
  Gtk::Widget* widget = buildSpanWidget(span, context);
  widget->set_halign(halign);
  return widget;
}

Gtk::Widget* markerFor(const ListItemView& view, ViewContext& context) {
  using Kind = ListItemView::MarkerKind;
  // Checkbox markers are built from the view's checkbox span rather than painted.
  if (view.marker == Kind::checkbox) return buildSpanWidget(view.checkbox, context);
  if (view.marker == Kind::ordered) {
    // index is zero-based, so index 2 paints "3.".
    const std::string number = std::to_string(view.index + 1) + ".";
    const TextStyle style = view.numberStyle;
    const auto colour = view.markerColor;
    // The height is 1.2 times the font size, or 16 when the style has none. A 14-point number gets
    // 16.8, truncated to 16 pixels.
    auto* marker = Gtk::make_managed<Painted>(
        static_cast<int>(view.markerWidth), static_cast<int>(style.fontSize.value_or(16) * 1.2),
        [number, style, colour](Gtk::Widget& w, const Cairo::RefPtr<Cairo::Context>& cr) {
          auto layout = w.create_pango_layout(number);
          layout->set_font_description(fontOf(style, w.get_pango_context()->get_font_description()));
          int lw = 0, lh = 0;
          layout->get_pixel_size(lw, lh);
          setInkOr(w, cr, colour);
          // The number ends one pixel from the column's right edge, so numbers of different widths
          // line up on their dot.
          cr->move_to(w.get_allocated_width() - 1 - lw, 0);
          layout->show_in_cairo_context(cr);
        });
    return marker;
  }
  const BulletShape shape = view.bullet;
  const double top = view.bulletTop;
  const auto colour = view.markerColor;
  return Gtk::make_managed<Painted>(
      static_cast<int>(view.markerWidth), static_cast<int>(std::max(0.0, top) + 6),
      [shape, top, colour](Gtk::Widget& w, const Cairo::RefPtr<Cairo::Context>& cr) {
        const double cx = w.get_allocated_width() / 2.0, cy = std::max(0.0, top) + 3;
        // A bullet without a colour of its own takes the theme's title text colour.
        setInkOr(w, cr, colour);
        switch (shape) {
          case BulletShape::disc:
            cr->arc(cx, cy, 3, 0, 2 * M_PI);
            cr->fill();
            break;
          case BulletShape::circle:
            // A radius of 2.5 with a 1-pixel line puts the outer edge at 3, the same extent as the
            // disc and the square.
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

// Rows and columns with lines of width 1 around and between all cells.
class TableGrid : public Gtk::Grid {
 public:
  // The 1-pixel spacing and border leave gaps around and between the cells. on_draw fills the
  // whole grid with the line colour, then repaints each cell's area in the surface colour, so only
  // the gaps show as lines.
  explicit TableGrid(Gdk::RGBA line) : line_(line) {
    set_row_spacing(1);
    set_column_spacing(1);
    set_border_width(1);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const Gtk::Allocation own = get_allocation();
    cr->set_source_rgba(line_.get_red(), line_.get_green(), line_.get_blue(), line_.get_alpha());
    cr->rectangle(0, 0, own.get_width(), own.get_height());
    cr->fill();
    // Starts from the theme colour "surface", white when it is missing. The toplevel's
    // theme_base_color is then looked up into it when the toplevel has a style context.
    Gdk::RGBA surface = themeColour(*this, "surface", rgbaOf(0xFFFFFFFF));
    if (auto* top = get_toplevel(); top && top->get_style_context())
      top->get_style_context()->lookup_color("theme_base_color", surface);
    // Alpha is forced to 1 so the cell backgrounds fully cover the line colour beneath.
    cr->set_source_rgba(surface.get_red(), surface.get_green(), surface.get_blue(), 1);
    for (int row = 0; row < rows_; ++row)
      for (int column = 0; column < columns_; ++column) {
        const Gtk::Allocation a = cellArea(row, column);
        // Child allocations are in the parent's coordinates, so subtracting the grid's own origin
        // gives positions in this widget's drawing space.
        cr->rectangle(a.get_x() - own.get_x(), a.get_y() - own.get_y(), a.get_width(),
                      a.get_height());
      }
    cr->fill();
    // The children are drawn after the backgrounds, so they sit on top.
    return Gtk::Grid::on_draw(cr);
  }

 public:
  // Until this is called, rows_ and columns_ are 0, and on_draw fills the whole grid with the line
  // colour alone.
  void setShape(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
  }

 private:
  // The cell's area: the column's x range and the row's y range.
  Gtk::Allocation cellArea(int row, int column) {
    // A cell's x and width come from the first child in its column, and its y and height from the
    // first child in its row. A row or column with no child leaves zeros, so no background is
    // painted there.
    int x = 0, width = 0, y = 0, height = 0;
    for (int r = 0; r < rows_; ++r)
      if (Gtk::Widget* w = get_child_at(column, r)) {
        x = w->get_allocation().get_x();
        width = w->get_allocation().get_width();
        break;
      }
    for (int c = 0; c < columns_; ++c)
      if (Gtk::Widget* w = get_child_at(c, row)) {
        y = w->get_allocation().get_y();
        height = w->get_allocation().get_height();
        break;
      }
    return Gtk::Allocation(x, y, width, height);
  }

  Gdk::RGBA line_;
  int rows_ = 0, columns_ = 0;
};

class DisplayFormula : public Gtk::DrawingArea {
 public:
  explicit DisplayFormula(const FormulaView& view) : view_(view) {}

 protected:
  // ensure typesets the formula at most once, on whichever comes first of realize, a size request
  // or a draw.
  void on_realize() override {
    Gtk::DrawingArea::on_realize();
    ensure();
  }
  Gtk::SizeRequestMode get_request_mode_vfunc() const override {
    return Gtk::SIZE_REQUEST_CONSTANT_SIZE;
  }
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    // The const_cast lets GTK's const size vfuncs create the lazy formula.
    const_cast<DisplayFormula*>(this)->ensure();
    minimum = natural = static_cast<int>(std::ceil(formula_->width()));
  }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override {
    const_cast<DisplayFormula*>(this)->ensure();
    // Adds 16 pixels above and below the formula; on_draw puts the baseline at 16 + ascent to
    // match. An ascent of 12 and a descent of 4 give a 48-pixel height.
    minimum = natural = static_cast<int>(std::ceil(formula_->ascent() + formula_->descent())) + 32;
  }
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    ensure();
    // The formula is centred horizontally; a formula wider than the allocation is clamped to start
    // at the left edge.
    const double x = (get_allocated_width() - formula_->width()) / 2;
    formula_->draw(cr, std::max(0.0, x), 16 + formula_->ascent());
    return true;
  }

 private:
  void ensure() {
    // The formula is built from view_, the widget's own copy of the FormulaView.
    if (!formula_) formula_ = std::make_unique<TypesetFormula>(view_.tex, view_.source, view_.style, *this);
  }
  FormulaView view_;
  std::unique_ptr<TypesetFormula> formula_;
};

}  // namespace

// Connects before the default handler and returns false, so the widget's own drawing follows on
// top of the fill. The radius is clamped to half the shorter side: 8 on a 10-pixel-high box
// becomes 5, which gives fully round ends.
void paintRoundedBackground(Gtk::Widget& widget, Gdk::RGBA fill, double radius,
                            std::optional<Gdk::RGBA> border) {
  widget.signal_draw().connect(
      [&widget, fill, radius, border](const Cairo::RefPtr<Cairo::Context>& cr) {
        const double w = widget.get_allocated_width(), h = widget.get_allocated_height();
        const double r = std::min(radius, std::min(w, h) / 2);
        // begin_new_sub_path keeps any current point from adding a stray line. The four arcs run
        // clockwise from the top-right corner and trace the rounded rectangle.
        cr->begin_new_sub_path();
        cr->arc(w - r, r, r, -M_PI / 2, 0);
        cr->arc(w - r, h - r, r, 0, M_PI / 2);
        cr->arc(r, h - r, r, M_PI / 2, M_PI);
        cr->arc(r, r, r, M_PI, 3 * M_PI / 2);
        cr->close_path();
        cr->set_source_rgba(fill.get_red(), fill.get_green(), fill.get_blue(), fill.get_alpha());
        if (border) {
          cr->fill_preserve();
          cr->set_source_rgba(border->get_red(), border->get_green(), border->get_blue(),
                              border->get_alpha());
          cr->set_line_width(1);
          cr->stroke();
        } else {
          cr->fill();
        }
        return false;
      },
      false);
}

Gtk::Widget* buildEmbedWidget(const HeadingView& view, const BlockSegment&, ViewContext& context) {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  setMargins(*column, view.padding);
  column->pack_start(*buildSpanWidget(view.text, context), Gtk::PACK_SHRINK);
  const HeadingDivider divider = view.divider;
  // The rule's height is space plus height, rounded up. A space of 8 and a height of 1 give a
  // 9-pixel area with the bar at its bottom.
  auto* rule = Gtk::make_managed<Painted>(
      -1, static_cast<int>(std::ceil(divider.space + divider.height)),
      [divider](Gtk::Widget& w, const Cairo::RefPtr<Cairo::Context>& cr) {
        setSourceArgb(cr, divider.color);
        cr->rectangle(0, divider.space, w.get_allocated_width(), divider.height);
        cr->fill();
      });
  column->pack_start(*rule, Gtk::PACK_SHRINK);
  return column;
}

Gtk::Widget* buildEmbedWidget(const ListView& view, const BlockSegment&, ViewContext& context) {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  // Only the space above is set here; each item brings its own bottom margin from its
  // ListItemView.
  column->set_margin_top(static_cast<int>(view.spaceAbove));
  for (const InlineSpan& item : view.items)
    column->pack_start(*buildSpanWidget(item, context), Gtk::PACK_SHRINK);
  return column;
}

Gtk::Widget* buildEmbedWidget(const ListItemView& view, const BlockSegment&,
                              ViewContext& context) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  row->set_margin_bottom(static_cast<int>(view.marginBottom));
  auto* markerColumn = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  // The fixed marker column width keeps item texts aligned, and ALIGN_START keeps the marker level
  // with the first line.
  markerColumn->set_size_request(static_cast<int>(view.markerWidth), -1);
  markerColumn->set_valign(Gtk::ALIGN_START);
  Gtk::Widget* marker = markerFor(view, context);
  // A checkbox is centred in the column. Painted markers fill it, so their drawing code can place
  // numbers against the right edge and bullets at the centre.
  marker->set_halign(view.marker == ListItemView::MarkerKind::checkbox ? Gtk::ALIGN_CENTER
                                                                        : Gtk::ALIGN_FILL);
  markerColumn->pack_start(*marker, Gtk::PACK_SHRINK);
  row->pack_start(*markerColumn, Gtk::PACK_SHRINK);
  row->pack_start(*buildSpanWidget(view.text, context), Gtk::PACK_EXPAND_WIDGET);
  return row;
}

Gtk::Widget* buildEmbedWidget(const TableView& view, const BlockSegment&, ViewContext& context) {
  // Grey is used when the view has no border colour.
  auto* grid = Gtk::make_managed<TableGrid>(rgbaOf(view.borderColor.value_or(0xFF9E9E9E)));
  grid->set_halign(Gtk::ALIGN_START);
  int columns = view.columns;
  for (size_t r = 0; r < view.rows.size(); ++r) {
    const auto& row = view.rows[r];
    // columns grows to the longest row, so setShape also covers rows longer than view.columns.
    columns = std::max<int>(columns, static_cast<int>(row.size()));
    for (size_t c = 0; c < row.size(); ++c) {
      Gtk::Widget* cell = nullptr;
      if (row[c]) {
        const TableCellView& cellView = *row[c];
        const bool head = static_cast<int>(r) < view.headRows;
        // Header rows are always centred, whatever the cell's own alignment.
        const CellAlign align = head ? CellAlign::center : cellView.align;
        const Pango::Alignment pango = align == CellAlign::center  ? Pango::ALIGN_CENTER
                                       : align == CellAlign::right ? Pango::ALIGN_RIGHT
                                                                   : Pango::ALIGN_LEFT;
        const Gtk::Align halign = align == CellAlign::center  ? Gtk::ALIGN_CENTER
                                  : align == CellAlign::right ? Gtk::ALIGN_END
                                                              : Gtk::ALIGN_START;
        Gtk::Widget* text = textWidget(cellView.text, context, pango, halign);
        setMargins(*text, cellView.padding);
        text->set_valign(Gtk::ALIGN_CENTER);
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
        box->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
        cell = box;
      } else {
        // A missing cell still gets an empty box, so the grid has a child there for cellArea to
        // measure.
        cell = Gtk::make_managed<Gtk::Box>();
      }
      // Cells do not expand, so columns keep their natural width, and the grid itself sits at the
      // start.
      cell->set_hexpand(false);
      grid->attach(*cell, static_cast<int>(c), static_cast<int>(r));
    }
  }
  grid->setShape(static_cast<int>(view.rows.size()), columns);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  // Wide tables scroll horizontally. Propagating the natural width lets a narrow table take only
  // its own width.
  scroller->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  scroller->set_propagate_natural_width(true);
  scroller->add(*grid);
  return scroller;
}

Gtk::Widget* buildEmbedWidget(const AlignedView& view, const BlockSegment&, ViewContext& context) {
  const Pango::Alignment pango = view.align == CellAlign::center  ? Pango::ALIGN_CENTER
                                 : view.align == CellAlign::right ? Pango::ALIGN_RIGHT
                                                                  : Pango::ALIGN_LEFT;
  // ALIGN_FILL lets the text span the full width, so the Pango alignment places its lines.
  return textWidget(view.text, context, pango, Gtk::ALIGN_FILL);
}

Gtk::Widget* buildEmbedWidget(const BlockquoteView& view, const BlockSegment&,
                              ViewContext& context) {
  const BlockquoteConfig config = view.config;
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  setMargins(*row, config.margin);
  // The bar's height of -1 lets it stretch to the row's height at the configured side width.
  auto* bar = Gtk::make_managed<Painted>(
      static_cast<int>(config.sideWidth), -1,
      [config](Gtk::Widget& w, const Cairo::RefPtr<Cairo::Context>& cr) {
        setSourceArgb(cr, config.sideColor);
        cr->rectangle(0, 0, w.get_allocated_width(), w.get_allocated_height());
        cr->fill();
      });
  row->pack_start(*bar, Gtk::PACK_SHRINK);
  Gtk::Widget* content = buildSpanWidget(view.content, context);
  setMargins(*content, config.padding);
  row->pack_start(*content, Gtk::PACK_EXPAND_WIDGET);
  return row;
}

Gtk::Widget* buildEmbedWidget(const HrView& view, const BlockSegment&, ViewContext&) {
  const HrConfig config = view.config;
  return Gtk::make_managed<Painted>(
      -1, static_cast<int>(std::ceil(config.height)),
      [config](Gtk::Widget& w, const Cairo::RefPtr<Cairo::Context>& cr) {
        setSourceArgb(cr, config.color);
        cr->rectangle(0, 0, w.get_allocated_width(), config.height);
        cr->fill();
      });
}

Gtk::Widget* buildEmbedWidget(const CodeBlockView& view, const BlockSegment&,
                              ViewContext& context) {
  const PreConfig& config = *view.config;
  InlineSpan joined;
  for (size_t i = 0; i < view.lines.size(); ++i) {
    // Lines are joined with newlines into one span so that they render as a single text view.
    if (i > 0) joined.children.push_back(InlineSpan::run("\n"));
    joined.children.push_back(view.lines[i]);
  }
  std::vector<Segment> segments = flattenSpan(joined);
  auto* lines = Gtk::make_managed<RichTextView>(
      segments.empty() ? FlatText{} : std::get<FlatText>(std::move(segments.front())), context,
      RichTextView::Options{false, Pango::ALIGN_LEFT});
  lines->set_name("markdown.code_lines");
  lines->set_halign(Gtk::ALIGN_START);

  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  // Long code lines scroll horizontally instead of wrapping.
  scroller->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  scroller->add(*lines);
  setMargins(*scroller, config.padding);

  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  box->set_name("markdown.code_box");
  setMargins(*box, config.margin);
  box->pack_start(*scroller, Gtk::PACK_SHRINK);
  // The fill is drawn on the outer box, so its margin stays outside the rounded background while
  // the scroller's padding lies inside it.
  paintRoundedBackground(*box, rgbaOf(config.decorationColor), config.decorationRadius);
  // A configured wrapper receives the finished box with the raw code and language, and the widget
  // it returns replaces the box.
  if (config.wrapper) return config.wrapper(box, view.code, view.language);
  return box;
}

Gtk::Widget* buildEmbedWidget(const FormulaView& view, const BlockSegment&, ViewContext&) {
  auto* formula = Gtk::make_managed<DisplayFormula>(view);
  formula->set_name("markdown.display_formula");
  return formula;
}

// Images and checkboxes given as block embeds become empty boxes.
Gtk::Widget* buildEmbedWidget(const ImageView&, const BlockSegment&, ViewContext&) {
  return Gtk::make_managed<Gtk::Box>();
}

Gtk::Widget* buildEmbedWidget(const CheckboxView&, const BlockSegment&, ViewContext&) {
  return Gtk::make_managed<Gtk::Box>();
}

}  // namespace corvelo::markdown
