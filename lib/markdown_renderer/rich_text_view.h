#pragma once
// One run of rich text: a height-for-width Pango layout built from styled ranges (attributes,
// never markup parsed from the text), with inline embeds painted in the room that shape
// attributes keep for them. Links open on a click; text selection is shared with the other
// texts of the document through the SelectionGroup.

#include <gtkmm.h>

#include <map>
#include <memory>
#include <string>

#include "lib/markdown_renderer/flat_text.h"
#include "lib/markdown_renderer/inline_painters.h"
#include "lib/markdown_renderer/view_context.h"

namespace corvelo::markdown {

class RichTextView : public Gtk::DrawingArea {
 public:
  struct Options {
    bool wrap = true;  // false: one line per line of text, as wide as the longest
    Pango::Alignment alignment = Pango::ALIGN_LEFT;
  };
  RichTextView(FlatText text, ViewContext& context, Options options);
  RichTextView(FlatText text, ViewContext& context) : RichTextView(std::move(text), context, Options{}) {}
  ~RichTextView() override;

  const std::string& text() const { return text_.text; }
  // Byte index of the character at a point of the widget (clamped into the text).
  size_t indexAt(double x, double y) const;
  void setSelection(size_t start, size_t end);
  std::pair<size_t, size_t> selection() const { return {selStart_, selEnd_}; }
  std::string selectedText() const;
  // The link at a point, or "".
  std::string linkAt(double x, double y) const;
  // Clicks at a point as a user would: opens its link or activates its embed.
  bool activateAt(double x, double y);

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_button_release_event(GdkEventButton* event) override;
  bool on_motion_notify_event(GdkEventMotion* event) override;
  bool on_key_press_event(GdkEventKey* event) override;
  void on_style_updated() override;

 private:
  Glib::RefPtr<Pango::Layout> layoutFor(int width) const;
  void relayout();
  void showMenu(GdkEventButton* event);

  FlatText text_;
  ViewContext& context_;
  Options options_;
  std::map<size_t, std::unique_ptr<InlinePainter>> painters_;  // by byte index
  mutable Glib::RefPtr<Pango::Layout> layout_;
  mutable int layoutWidth_ = -2;
  mutable int naturalWidth_ = -1;
  size_t selStart_ = 0, selEnd_ = 0;
  bool pressed_ = false, dragged_ = false;
  double pressX_ = 0, pressY_ = 0;
  bool pointerOnLink_ = false;
  std::unique_ptr<Gtk::Menu> menu_;
};

}  // namespace corvelo::markdown
