#pragma once
// The widget of a code block: its lines in a box that scrolls sideways, on the block's fill,
// framed by the config's wrapper (CodeWrapper for every user). The lines show plain at first
// and take their highlighting when they are first drawn, so code far down a long document
// costs no highlighting until it is scrolled to.

#include <gtkmm.h>

#include <optional>

#include "lib/markdown_renderer/inline_span.h"
#include "lib/markdown_renderer/view_context.h"

namespace corvelo::markdown {

Gtk::Widget* buildCodeBlockWidget(const CodeBlockView& view, ViewContext& context);

// Makes a widget that buildCodeBlockWidget() made show another code (the same block grown):
// false when it cannot (a wrapper other than CodeWrapper).
bool updateCodeBlockWidget(Gtk::Widget& widget, const CodeBlockView& view);

// Every line of code is this tall whatever its tokens' sizes (the frame's size 14 at line
// height 1.5), so highlighting that arrives later never changes the block's height.
inline constexpr double kCodeLineHeight = 21;

// Paints a rounded rectangle behind a container's children.
void paintRoundedBackground(Gtk::Widget& widget, Gdk::RGBA fill, double radius,
                            std::optional<Gdk::RGBA> border = std::nullopt);

}  // namespace corvelo::markdown
