#pragma once
// Mouse and keyboard on a widget that shows text boxes: pressing and dragging selects (across
// every text of the document), a click opens a link or activates an embed (an image opens in
// the viewer), the pointer becomes a hand over links, Ctrl+C copies, Ctrl+A selects all and
// the right button opens the copy menu.

#include <gtkmm.h>

#include <functional>
#include <memory>

#include "lib/markdown_renderer/view_context.h"

namespace corvelo::markdown {

class TextBox;

class TextPointer {
 public:
  // The text box under a point of the widget (or the nearest above it), with the point in
  // the box's coordinates; null when there is none.
  using Locate = std::function<TextBox*(double x, double y, double& boxX, double& boxY)>;
  TextPointer(Gtk::Widget& widget, ViewContext& context, Locate locate);
  ~TextPointer();

  bool press(GdkEventButton* event);
  bool release(GdkEventButton* event);
  bool motion(GdkEventMotion* event);
  bool key(GdkEventKey* event);
  // A click as a user would make it at a point of the widget: true when it hit a link or
  // an embed that does something.
  bool activateAt(double x, double y);
  // The link at a point of the widget, or "".
  std::string linkAt(double x, double y);

 private:
  void showMenu(GdkEventButton* event);

  Gtk::Widget& widget_;
  ViewContext& context_;
  Locate locate_;
  bool pressed_ = false, dragged_ = false;
  double pressX_ = 0, pressY_ = 0;
  bool pointerOnLink_ = false;
  std::unique_ptr<Gtk::Menu> menu_;
};

}  // namespace corvelo::markdown
