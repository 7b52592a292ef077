#pragma once
// The widgets of the block embeds, one builder per kind.

#include <gtkmm.h>

#include "lib/markdown_renderer/flat_text.h"
#include "lib/markdown_renderer/inline_span.h"
#include "lib/markdown_renderer/view_context.h"

namespace corvelo::markdown {

Gtk::Widget* buildEmbedWidget(const HeadingView& view, const BlockSegment&, ViewContext& context);
Gtk::Widget* buildEmbedWidget(const ListView& view, const BlockSegment&, ViewContext& context);
Gtk::Widget* buildEmbedWidget(const ListItemView& view, const BlockSegment&, ViewContext& context);
Gtk::Widget* buildEmbedWidget(const TableView& view, const BlockSegment&, ViewContext& context);
Gtk::Widget* buildEmbedWidget(const AlignedView& view, const BlockSegment&, ViewContext& context);
Gtk::Widget* buildEmbedWidget(const BlockquoteView& view, const BlockSegment&,
                              ViewContext& context);
Gtk::Widget* buildEmbedWidget(const HrView& view, const BlockSegment&, ViewContext& context);
Gtk::Widget* buildEmbedWidget(const CodeBlockView& view, const BlockSegment&,
                              ViewContext& context);
Gtk::Widget* buildEmbedWidget(const FormulaView& view, const BlockSegment&, ViewContext& context);
// Images and task boxes are inline: they never come here as blocks.
Gtk::Widget* buildEmbedWidget(const ImageView& view, const BlockSegment&, ViewContext& context);
Gtk::Widget* buildEmbedWidget(const CheckboxView& view, const BlockSegment&,
                              ViewContext& context);

// Paints a rounded rectangle behind a container's children.
void paintRoundedBackground(Gtk::Widget& widget, Gdk::RGBA fill, double radius,
                            std::optional<Gdk::RGBA> border = std::nullopt);

}  // namespace corvelo::markdown
