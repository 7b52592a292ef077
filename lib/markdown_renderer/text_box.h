#pragma once
// One run of rich text as a box: a height-for-width Pango layout built from styled ranges
// (attributes, never markup parsed from the text), with inline embeds painted in the room
// that shape attributes keep for them. It knows its links and embeds under a point, and its
// selection is part of the document's selection group.
//
// A long text that wraps is laid out in parts, each a layout of whole lines of its own (see
// text_runs.h); a very long one lays out only the parts that reveal() asks for and keeps an
// estimated height for the others.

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

  // The laid-out layout (for the widget that shows it alone); of a long text, its first part.
  Glib::RefPtr<Pango::Layout> pangoLayout();
  // How many layouts show the text (more than one only for a long text).
  size_t layoutCount() const { return shown_.size(); }

  // Lays out the parts still estimated that meet the band from `top` to `bottom` (box
  // coordinates); true when there were any (the box then lays out again).
  bool reveal(double top, double bottom);
  // Whether a part of it still has only an estimated height.
  bool hasEstimates() const;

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
  // A layout of the text's bytes [start, end) and what of it is shown.
  struct Part {
    size_t start = 0, end = 0;
    Glib::RefPtr<Pango::Layout> layout;
    double top = 0, height = 0;  // top: in the box (of a group's part: in the group, then)
    int shownLines = -1;         // -1: all; else the last line continues in the next part
  };
  // Lines from a line break (or the start) on, laid out together once revealed.
  struct Group {
    size_t start = 0, end = 0;  // end: past the line break that ends it, if any
    bool revealed = false;
    double laidOutWidth = -1;  // -1: its parts are not laid out
    std::vector<Part> parts;
    double top = 0, height = 0;
    double estimateWidth = -1, estimate = 0;
  };

  bool inParts() const { return !groups_.empty(); }
  void makeGroups();
  void ensureLayout();
  void applyAttributes(double width);
  // The attributes of the bytes [start, end), indices from `start`.
  PangoAttrList* attributesOf(size_t start, size_t end, double width);
  // Sets the Pango width; answers false when the layout stays as it is.
  void setPangoWidth(int pangoWidth);
  double layoutWhole(double width);
  double layoutParts(double width);
  void layoutGroup(Group& group, double width);
  double estimateOf(Group& group, double width);
  const Part* partAt(double y) const;
  bool pointToIndex(double x, double y, int& index, int& trailing);
  void drawPart(const Cairo::RefPtr<Cairo::Context>& cr, const Part& part, double width);
  void drawBackgrounds(const Cairo::RefPtr<Cairo::Context>& cr, const Part& part);

  FlatText text_;
  ViewContext& context_;
  Gtk::Widget& owner_;
  Options options_;
  std::map<size_t, std::unique_ptr<InlinePainter>> painters_;  // by byte index
  bool paintersFollowWidth_ = false;
  Glib::RefPtr<Pango::Layout> layout_;  // of a short text (or of one that does not wrap)
  std::vector<Group> groups_;           // of a long text
  std::vector<Part> shown_;             // every laid-out part, top down (tops in the box)
  double sizeHint_ = 16;                // the largest font size, for estimates
  double calibration_ = 1;              // laid-out height per estimated height so far
  int pangoWidth_ = -2;                 // the width the layout is laid out at; -1: unwrapped
  double attributesWidth_ = -2;         // the width the shape attributes were measured for
  double unwrappedWidth_ = -1;          // exact natural width, once measured
  double xOffset_ = 0;                  // alignment done by hand on an unwrapped layout
  size_t selStart_ = 0, selEnd_ = 0;
};

}  // namespace corvelo::markdown
