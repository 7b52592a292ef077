/*
 * Builds GTK widgets for an inline span by first flattening it into segments. Text segments become
 * rich text views, and block segments go through buildBlockWidget, which dispatches on the embed's
 * view kind to buildEmbedWidget.
 */
#include "lib/markdown_renderer/span_widgets.h"

#include "lib/markdown_renderer/block_widgets.h"
#include "lib/markdown_renderer/rich_text_view.h"

namespace corvelo::markdown {

Gtk::Widget* buildSpanWidget(const InlineSpan& span, ViewContext& context) {
  std::vector<Segment> segments = flattenSpan(span);
  // A single segment is returned bare, with no column around it; zero segments fall through to an
  // empty column.
  if (segments.size() == 1) {
    if (auto* text = std::get_if<FlatText>(&segments.front()))
      return Gtk::make_managed<RichTextView>(std::move(*text), context);
    return buildBlockWidget(std::get<BlockSegment>(segments.front()), context);
  }
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  for (Segment& segment : segments) {
    Gtk::Widget* child = nullptr;
    if (auto* text = std::get_if<FlatText>(&segment))
      child = Gtk::make_managed<RichTextView>(std::move(*text), context);
    else
      child = buildBlockWidget(std::get<BlockSegment>(segment), context);
    // PACK_SHRINK keeps each child at its requested height, stacked top to bottom in segment
    // order.
    column->pack_start(*child, Gtk::PACK_SHRINK);
  }
  return column;
}

Gtk::Widget* buildBlockWidget(const BlockSegment& block, ViewContext& context) {
  return std::visit([&](const auto& view) { return buildEmbedWidget(view, block, context); },
                    block.embed->view);
}

}  // namespace corvelo::markdown
