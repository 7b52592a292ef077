#pragma once
// Embeds that sit in a line of text (inline formulas, images, task boxes): the text view
// reserves their room with a shape attribute and has them paint themselves there.

#include <gtkmm.h>

#include <functional>
#include <memory>

#include "lib/markdown_renderer/flat_text.h"
#include "lib/markdown_renderer/view_context.h"

namespace corvelo::markdown {

class InlinePainter {
 public:
  struct Metrics {
    double width = 0, ascent = 0, descent = 0;
  };
  virtual ~InlinePainter() = default;
  // The room it takes on a line at most maxWidth wide.
  virtual Metrics measure(double maxWidth) const = 0;
  // Whether that room depends on maxWidth.
  virtual bool followsWidth() const { return false; }
  virtual void draw(const Cairo::RefPtr<Cairo::Context>& cr, double x, double baseline,
                    double maxWidth) const = 0;
  // A tap on it: true when it did something.
  virtual bool activate() { return false; }
};

// `relayout` is called when the painter's size changes (an image arrived).
std::unique_ptr<InlinePainter> makeInlinePainter(const InlineEmbed& embed, ViewContext& context,
                                                 Gtk::Widget& owner,
                                                 std::function<void()> relayout);

}  // namespace corvelo::markdown
