#pragma once
// The widget that shows a document's blocks, one below the other: each block a tree of boxes
// that it lays out and paints itself, so a document costs one widget however many blocks it
// has. Code blocks add the widgets of their frames, made only as they come near the part of
// the document in view (until then a code block keeps the room its lines and a measured
// frame take). Heights are kept per block: replacing the last blocks (a streamed answer that
// grew) lays out only those, and drawing and hit tests find the blocks in view by a search
// over the kept positions. A very long text lays out only its parts near the part of the
// document in view, as they come near (until then they keep an estimated height).

#include <gtkmm.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/markdown_renderer/layout_box.h"
#include "lib/markdown_renderer/span_boxes.h"
#include "lib/markdown_renderer/text_pointer.h"
#include "lib/markdown_renderer/view_context.h"

namespace corvelo::markdown {

class TextBox;

class MarkdownDocument : public Gtk::Container {
 public:
  explicit MarkdownDocument(ViewContext& context);
  ~MarkdownDocument() override;

  struct NewBlock {
    std::unique_ptr<LayoutBox> root;
    Insets margin;
  };
  // Drops the blocks from `index` on, then appends `blocks`.
  void replaceFrom(size_t index, std::vector<NewBlock> blocks);
  size_t blockCount() const { return blocks_.size(); }
  // The document goes on from a part of the same text above it, or below it (a long text
  // shown in parts): the first block's top margin, or the last block's bottom margin, is left
  // out, so that a paragraph or a list cut in two reads on without a gap.
  void setJoined(bool above, bool below);
  LayoutBox& block(size_t index) { return *blocks_[index].root; }
  // How many code blocks wait for their widgets.
  size_t waitingWidgets() const { return waiting_.size(); }

  // A click as a user would make it at a point of the widget.
  bool activateAt(double x, double y) { return pointer_.activateAt(x, y); }
  // The text box at a point of the widget, with the point in the box's coordinates.
  TextBox* textBoxAt(double x, double y, double& boxX, double& boxY);
  // The text of every text box, in document order, blocks apart by line breaks (kept as the
  // blocks come and go).
  const std::string& plainText() const { return plain_; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_realize() override;
  void on_unrealize() override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_style_updated() override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_button_release_event(GdkEventButton* event) override;
  bool on_motion_notify_event(GdkEventMotion* event) override;
  bool on_key_press_event(GdkEventKey* event) override;
  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
  void on_add(Gtk::Widget* child) override;
  void on_remove(Gtk::Widget* child) override;
  GType child_type_vfunc() const override { return G_TYPE_NONE; }

 private:
  struct Block {
    std::unique_ptr<LayoutBox> root;
    Insets margin;
    double top = 0;        // from the top of the document
    double height = 0;     // margins included
    double natural = -1;   // natural width with margins, once asked
    size_t textStart = 0;  // where its text starts in plain_
  };
  // A hosted widget is held by a reference of our own and let go with release(): GTK may
  // destroy it first (as a window going destroys everything in it), and its C++ side may
  // go before its GTK side does.
  struct Hosted {
    Gtk::Widget* widget;
    GtkWidget* raw;
    LayoutBox* box;
    size_t block;
    gulong destroyHandler;
  };
  struct Waiting {
    WidgetBox* box;
    size_t block;
  };
  struct Estimated {
    TextBox* box;
    size_t block;
  };
  void host(Gtk::Widget* widget, LayoutBox* box, size_t block);
  // The part of the document (its own coordinates) whose widgets should exist: what is in
  // view, a screen above it and two below; all of it outside a scrolled view; none when the
  // view's place is not known yet.
  std::optional<std::pair<double, double>> neededRange();
  std::pair<double, double> wholeRange() const { return {0, std::max(totalHeight_, 1.0)}; }
  // Has the text boxes whose parts in the needed range are estimated lay those out (they
  // are laid out with the next layout); true when any were.
  bool revealNeeded();
  // Makes the widgets of the waiting boxes in the needed range.
  void makeNeededWidgets();
  void scheduleNeededWidgets();
  double codeFrameHeight(double width);
  void makePrototype();
  void dropPrototype();
  // Unparents the widget and drops our reference; `destroy`: destroys it first.
  void release(Hosted& hosted, bool destroy);
  static void hostedDestroyed(GtkWidget* widget, gpointer self);

  // Lays the blocks out `width` wide (only those not laid out at that width yet).
  void layoutAt(double width);
  // The same, and what that brings into the needed range of estimated text laid out too.
  void layoutNeeded(double width);
  double naturalWidth();
  void blockChanged(size_t index);
  // The first block that reaches below y.
  size_t blockAtOrBelow(double y) const;
  void allocateHosted();

  ViewContext& context_;
  TextPointer pointer_;
  std::vector<Block> blocks_;
  std::vector<Hosted> hosted_;  // in document order
  double layoutWidth_ = -1;
  size_t firstStale_ = 0;  // blocks from here on must be laid out (or placed) again
  double totalHeight_ = 0;
  bool joinedAbove_ = false, joinedBelow_ = false;
  // From here down the picture is out of date (drawn again after the next layout).
  double staleFrom_ = 0;
  double natural_ = -1;
  bool inLayout_ = false, destroying_ = false;
  std::string font_;  // the font the blocks were measured with
  std::string plain_;
  Glib::RefPtr<Gdk::Window> window_;
  std::vector<Waiting> waiting_;      // in document order
  std::vector<Estimated> estimated_;  // text boxes with estimated parts, in document order
  size_t lastNeededBlock_ = 0;
  bool everNeeded_ = false;
  sigc::connection makeWidgets_, scrolled_;
  Gtk::Viewport* viewport_ = nullptr;
  // A one-line code block, never shown: what a code block's frame measures.
  std::optional<Hosted> prototype_;
  ViewContext prototypeContext_;
};

}  // namespace corvelo::markdown
