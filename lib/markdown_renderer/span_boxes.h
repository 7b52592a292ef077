#pragma once
// Turns an inline span into boxes: its text segments into text boxes, its block embeds
// (headings with rules, lists, tables, quotes, rules, display formulas) into boxes of their
// own, and code blocks into boxes that host the code block's widget.

#include <gtkmm.h>

#include <memory>

#include "lib/markdown_renderer/flat_text.h"
#include "lib/markdown_renderer/inline_span.h"
#include "lib/markdown_renderer/layout_box.h"
#include "lib/markdown_renderer/view_context.h"

namespace corvelo::markdown {

// One box for the span: a text box when it is text alone, else a stack. `owner` is the
// widget the boxes are drawn in.
std::unique_ptr<LayoutBox> buildSpanBox(const InlineSpan& span, ViewContext& context,
                                        Gtk::Widget& owner);

// A box that holds a widget: the widget lays itself out and draws itself; the box keeps
// its room in the layout. Widgets cost far more than boxes, so the box makes its widget only
// when asked (as it comes near the part of the document in view) and until then keeps the
// room its estimate gives. The widget is managed by the one who parents it.
class WidgetBox : public LayoutBox {
 public:
  using Make = std::function<Gtk::Widget*()>;
  using Estimate = std::function<double(double width)>;
  // Makes a widget of the same kind show this box's content; false when it cannot.
  using Reuse = std::function<bool(Gtk::Widget&)>;
  WidgetBox(Make make, Estimate estimate, Reuse reuse = nullptr)
      : make_(std::move(make)), estimate_(std::move(estimate)), reuse_(std::move(reuse)) {}
  bool made() const { return made_; }
  // Makes the widget (once).
  Gtk::Widget* make();
  // Takes over the widget of the box this one replaces (the same block, grown) instead of
  // making one; false when it cannot.
  bool takeOver(Gtk::Widget& widget);
  Gtk::Widget* hostedWidget() override { return widget_; }
  // The widget went (it was destroyed): the box keeps no room.
  void forgetWidget();

  double naturalWidth() override;
  void draw(const Cairo::RefPtr<Cairo::Context>&) override {}

 protected:
  double doLayout(double width) override;

 private:
  Make make_;
  Estimate estimate_;
  Reuse reuse_;
  Gtk::Widget* widget_ = nullptr;
  bool made_ = false;
};

}  // namespace corvelo::markdown
