#pragma once
// What a rendered block is made of: boxes that lay themselves out at a width and paint
// themselves, without a widget each (a document of thousands of blocks would otherwise cost
// thousands of widgets). The document widget holds one tree of boxes per top-level block;
// only code blocks, which carry a copy button and scroll sideways, host real widgets.
//
// A box lays out at a width and keeps the result until it is invalidated or asked for
// another width, so laying a tree out again at the same width costs nothing.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <vector>

#include "lib/markdown_renderer/markdown_config.h"

namespace corvelo::markdown {

class TextBox;

class LayoutBox {
 public:
  virtual ~LayoutBox() = default;
  LayoutBox(const LayoutBox&) = delete;
  LayoutBox& operator=(const LayoutBox&) = delete;

  // Space around the box, kept by whoever places it.
  Insets margin;

  // Lays the box out `width` wide (margins excluded) and answers its height.
  double layout(double width);
  double width() const { return width_; }
  double height() const { return height_; }
  // Where the parent placed the box, inside the parent.
  double x() const { return x_; }
  double y() const { return y_; }
  // The box's top left corner in the coordinates of the widget that draws the tree (the
  // root's own place included).
  void offsetInOwner(double& x, double& y) const;
  // Where the root of a tree lies in its widget.
  void setRootPosition(double x, double y) {
    x_ = x;
    y_ = y;
  }
  LayoutBox* parent() const { return parent_; }

  // The widest the box would like to be, margins excluded. Text that wraps answers an
  // estimate: shaping a whole document a second time only to learn how wide it would like
  // to be is not worth it.
  virtual double naturalWidth() = 0;
  // Paints the box with its top left corner at the origin. Boxes outside the clip of `cr`
  // are skipped by their parents.
  virtual void draw(const Cairo::RefPtr<Cairo::Context>& cr) = 0;
  // The children, in document order.
  virtual void forEachChild(const std::function<void(LayoutBox&)>&) {}
  // The deepest text box under a point (box coordinates), or the nearest one above it.
  virtual TextBox* textBoxAt(double x, double y);
  // The widget it hosts, if any.
  virtual Gtk::Widget* hostedWidget() { return nullptr; }

  // The box must lay out again (its content or size changed); so must its ancestors. The
  // root reports it through `onInvalidated`.
  void invalidate();
  std::function<void()> onInvalidated;
  // The widget's style (fonts, colours) changed: forget what was measured with it.
  void styleChanged();

 protected:
  LayoutBox() = default;
  virtual double doLayout(double width) = 0;
  virtual void doStyleChanged() {}
  void adopt(LayoutBox& child) { child.parent_ = this; }
  static void place(LayoutBox& child, double x, double y) {
    child.x_ = x;
    child.y_ = y;
  }
  // Makes a child as tall as its parent decides (a bar beside its row).
  static void stretch(LayoutBox& child, double height) { child.height_ = height; }
  // Draws a child at its place when it meets the clip.
  static void drawChild(LayoutBox& child, const Cairo::RefPtr<Cairo::Context>& cr);

 private:
  LayoutBox* parent_ = nullptr;
  double x_ = 0, y_ = 0;
  double width_ = -1, height_ = 0;
  bool valid_ = false;
};

// A box made of other boxes, which it owns and places. By default it is as wide as its
// widest child, paints every child that meets the clip, and finds text in the last child
// that starts above and left of a point.
class ContainerBox : public LayoutBox {
 public:
  double naturalWidth() override;
  void draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void forEachChild(const std::function<void(LayoutBox&)>& visit) override;
  TextBox* textBoxAt(double x, double y) override;

 protected:
  LayoutBox& add(std::unique_ptr<LayoutBox> child);
  std::vector<std::unique_ptr<LayoutBox>> children_;
};

// Children one below the other, each across the full width (minus its margins).
class StackBox : public ContainerBox {
 public:
  void add(std::unique_ptr<LayoutBox> child) { ContainerBox::add(std::move(child)); }
  // Only the children in the clip are visited (a long list is one block).
  void draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 protected:
  double doLayout(double width) override;
};

// A fixed-width lead (a list marker, a quote's bar) and the content beside it.
class RowBox : public ContainerBox {
 public:
  // `stretchLead`: the lead is as tall as the row (a bar), else as tall as it asks (a
  // marker at the top).
  RowBox(std::unique_ptr<LayoutBox> lead, double leadWidth, std::unique_ptr<LayoutBox> content,
         bool stretchLead);

  double naturalWidth() override;
  // A point beside the content (on the marker) finds the content's text.
  TextBox* textBoxAt(double x, double y) override;

 protected:
  double doLayout(double width) override;

 private:
  LayoutBox& lead_;
  LayoutBox& content_;
  double leadWidth_;
  bool stretchLead_;
};

// A box that only paints: a rule, a bar, a marker. Its paint function gets the box's size
// and the widget it is drawn in (for the theme's colours).
class PaintBox : public LayoutBox {
 public:
  using Paint = std::function<void(const Cairo::RefPtr<Cairo::Context>&, double width,
                                   double height, Gtk::Widget& owner)>;
  // width < 0: as wide as it is given.
  PaintBox(Gtk::Widget& owner, double width, double height, Paint paint)
      : owner_(owner), fixedWidth_(width), fixedHeight_(height), paint_(std::move(paint)) {}

  double naturalWidth() override { return fixedWidth_ < 0 ? 0 : fixedWidth_; }
  void draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 protected:
  double doLayout(double width) override;

 private:
  Gtk::Widget& owner_;
  double fixedWidth_, fixedHeight_;
  Paint paint_;
};

// Sets the source of `cr` to a colour, or to the widget's text colour when there is none.
void setInkOr(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr,
              std::optional<Argb> colour);

// Whether the clip of `cr` meets the rectangle (user coordinates).
bool meetsClip(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double width,
               double height);

}  // namespace corvelo::markdown
