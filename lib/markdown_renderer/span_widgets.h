#pragma once
// Turns an inline span into widgets: its text segments into RichTextViews, its block embeds
// (headings with rules, lists, tables, quotes, rules, code, display formulas) into containers.
// Every widget made is managed by the container it is put in.

#include <gtkmm.h>

#include "lib/markdown_renderer/flat_text.h"
#include "lib/markdown_renderer/inline_span.h"
#include "lib/markdown_renderer/view_context.h"

namespace corvelo::markdown {

// One widget for the span: a RichTextView when it is text alone, else a column.
Gtk::Widget* buildSpanWidget(const InlineSpan& span, ViewContext& context);

// The widget of one block embed.
Gtk::Widget* buildBlockWidget(const BlockSegment& block, ViewContext& context);

}  // namespace corvelo::markdown
