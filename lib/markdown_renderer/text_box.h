#pragma once
// One run of rich text as a box: a height-for-width Pango layout built from styled ranges
// (attributes, never markup parsed from the text), with inline embeds painted in the room
// that shape attributes keep for them. It knows its links and embeds under a point, and its
// selection is part of the document's selection group.

#include <gtkmm.h>

#include <map>
#include <memory>
#include <string>

#include "lib/markdown_renderer/flat_text.h"
#include "lib/markdown_renderer/inline_painters.h"
#include "lib/markdown_renderer/layout_box.h"
#include "lib/markdown_renderer/selection_group.h"
#include "lib/markdown_renderer/view_context.h"

namespace corvelo::markdown {

class TextBox : public LayoutBox, public SelectableText {
 public:
  struct Options {
    bool wrap = true;  // false: one line per line of text, as wide as the longest
    Pango::Alignment alignment = Pango::ALIGN_LEFT;
    // Measure the natural width exactly (table cells size their columns by it).
    bool exactWidth = false;
    // Every line this many pixels tall (0: as tall as its text).
    double lineHeight = 0;
  };
  // `owner` is the widget it is drawn in: its Pango context and text colour are used.
  TextBox(FlatText text, ViewContext& context, Gtk::Widget& owner, Options options);
  ~TextBox() override;

  const FlatText& flat() const { return text_; }
  // New styles for the same text (highlighting that arrives later).
  void setRanges(std::vector<StyledRange> ranges);
  // A click as a user would make it (box coordinates): opens its link or activates its
  // embed; true when the point held either.
  bool activateAt(double x, double y);
  // The link at a point, or "".
  std::string linkAt(double x, double y);

  // The laid-out layout (for the widget that shows it alone).
  Glib::RefPtr<Pango::Layout> pangoLayout() { return layout_; }

  // SelectableText
  const std::string& text() const override { return text_.text; }
  std::pair<size_t, size_t> selection() const override { return {selStart_, selEnd_}; }
  void setSelection(size_t start, size_t end) override;
  std::string selectedText() const override;
  bool screenOrigin(double& x, double& y) const override;
  double screenHeight() const override { return height(); }
  size_t indexAt(double x, double y) override;

  // LayoutBox
  double naturalWidth() override;
  void draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  TextBox* textBoxAt(double, double) override { return this; }

 protected:
  double doLayout(double width) override;
  void doStyleChanged() override;

 private:
  void ensureLayout();
  void applyAttributes(double width);
  // Sets the Pango width; answers false when the layout stays as it is.
  void setPangoWidth(int pangoWidth);
  bool pointToIndex(double x, double y, int& index, int& trailing);
  void drawBackgrounds(const Cairo::RefPtr<Cairo::Context>& cr);

  FlatText text_;
  ViewContext& context_;
  Gtk::Widget& owner_;
  Options options_;
  std::map<size_t, std::unique_ptr<InlinePainter>> painters_;  // by byte index
  bool paintersFollowWidth_ = false;
  Glib::RefPtr<Pango::Layout> layout_;
  int pangoWidth_ = -2;           // the width the layout is laid out at; -1: unwrapped
  double attributesWidth_ = -2;   // the width the shape attributes were measured for
  double unwrappedWidth_ = -1;    // exact natural width, once measured
  double xOffset_ = 0;            // alignment done by hand on an unwrapped layout
  size_t selStart_ = 0, selEnd_ = 0;
};

}  // namespace corvelo::markdown
