#pragma once
// The editor field's text controller over its Gtk::TextBuffer. Setting the text replaces only
// the part that differs, so the field keeps its scroll place, and reports no change of the
// content (the buffer's "changed" arrives while settingText() is true).
//
// The field stays quick with any text: a long text, set or pasted, goes into the buffer a step
// at a time between frames (the first screen at once), and a word too long for its lines or a
// paragraph too long to lay out at every key gets display breaks (lib/ui/display_breaks.h) that
// only the buffer holds. text(), selection() and what leaves the field are those of the text
// itself: without the breaks, and whole while the rest of a long text is still on its way (what the
// user types meanwhile stays where it was typed).
// The text itself is kept beside the buffer in chunks (ChunkedText), edited with the buffer, so
// that reading it never walks the buffer and a snapshot copies nothing.

#include <gtkmm.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/screens/markdown_editor/text_controller.h"
#include "lib/ui/display_breaks.h"

namespace corvelo {

class BufferTextController : public TextController {
 public:
  // The most text one step puts into the buffer: what the field lays out between two frames.
  static constexpr size_t kFillStep = 32 * 1024;

  explicit BufferTextController(Glib::RefPtr<Gtk::TextBuffer> buffer);
  ~BufferTextController() override;
  BufferTextController(const BufferTextController&) = delete;
  BufferTextController& operator=(const BufferTextController&) = delete;

  using TextController::setTextAndSelection;
  std::string text() const override { return text_.str(); }
  ChunkedText snapshot() const override { return text_; }
  long length() const override { return static_cast<long>(text_.codePoints()); }
  TextSelection selection() const override;
  void setTextAndSelection(std::shared_ptr<const std::string> text,
                           TextSelection selection) override;
  void insert(long at, std::string_view with) override;
  void select(TextSelection selection) override;

  // What leaves the field, its copy and cut, its primary selection and what it drags, is the
  // text without the display breaks; Ctrl+End and Ctrl+A during a fill take the whole text.
  void attachTo(Gtk::TextView& view);

  // The text's code points [from, to), and its offsets mapped to and from the buffer's, as
  // the field's accessible reads them. An offset in what a fill still has to bring is held at
  // the place it comes in.
  std::string slice(long from, long to) const {
    return text_.slice(static_cast<size_t>(from), static_cast<size_t>(to));
  }
  long textOffsetAt(int bufferOffset) const {
    return textOffsetOf(buffer_->get_iter_at_offset(bufferOffset));
  }
  int bufferOffsetOf(long textOffset) const;

  // The changes of the text itself, as the field's accessible tells them: at the text's offsets,
  // none for the display breaks, and none for a fill's steps (the text holds what a fill brings
  // from its start). `erasing` comes before the text loses [from, to), while it can still be
  // read; `inserted` after it gained [at, at + length); `marksMoved` whenever the caret or the
  // selection bound may have moved otherwise.
  struct Notices {
    sigc::signal<void(long from, long to)> erasing;
    sigc::signal<void(long at, long length)> inserted;
    sigc::signal<void()> marksMoved;
  };
  // Telling of a change alters nothing of the controller's.
  Notices& notices() const { return notices_; }

  bool settingText() const { return setting_; }
  // Part of the last text set, or of a long text the user inserted, is still to be put into
  // the buffer.
  bool filling() const { return static_cast<bool>(fillEnd_); }

 private:
  // The buffer's text between two places without the display breaks.
  std::string textBetween(const Gtk::TextIter& start, const Gtk::TextIter& end) const;
  // Inserts text at `at` (moved past it), without the break tag it could take on there.
  void insertText(Gtk::TextIter& at, std::string_view text);
  void dropTagFrom(const Gtk::TextIter& start, const Gtk::TextIter& end);
  // Inserts display breaks at `at` (moved past them).
  void insertBreaks(Gtk::TextIter& at, std::string_view breaks);
  using ByteRange = std::pair<size_t, size_t>;
  // `text` with the breaks `cuts` put in; into `breaks`, the byte ranges of every break it then
  // holds: those it held (`kept`) and the new ones, in order.
  static std::string withBreaks(std::string_view text, const std::vector<ui::DisplayBreak>& cuts,
                                const std::vector<ByteRange>& kept, std::vector<ByteRange>& breaks);
  // Inserts `shown` at `at` (moved past it) with the break tag on the byte ranges `breaks`.
  void insertTagged(Gtk::TextIter& at, std::string_view shown,
                    const std::vector<ByteRange>& breaks);
  // Inserts text at `at` (moved past it) with a display break wherever `scanner` puts one.
  void insertShown(Gtk::TextIter& at, std::string_view text, ui::DisplayBreakScanner& scanner);
  // A long text the user inserts (a paste) goes into the text at once and into the buffer as
  // a fill, with the caret after it; `where` is moved past what the buffer holds of it. Right
  // after what a paste's fill still brings, it joins that fill; elsewhere, a fill still under
  // way completes first.
  void takeLongInsertion(GtkTextIter& where, std::string_view inserted);
  void tellLongInsertion(long at, long codePoints);
  // The text loses [from, to) (offsets of the text), told first.
  void eraseText(long from, long to);
  // The controller's own change of the buffer ends.
  void doneSetting();
  void startFill();
  void fillStep();
  void finishFill();
  void dropFill();
  // The offset of the buffer's place without the breaks before it.
  long shownOffsetOf(const Gtk::TextIter& at) const;
  // The break characters before a place of the buffer, and in [from, to).
  long breaksBefore(const Gtk::TextIter& at) const;
  long breaksIn(const Gtk::TextIter& from, const Gtk::TextIter& to) const;
  // A change of the buffer (of its characters, or of the break tag) begins at `at`, or ends.
  void changeBegins(int at);
  void changeEnds();
  // Watches where the buffer's changes begin, or (`ends`) their ends.
  void watchChanges(bool ends);
  // The offset in the text (without breaks, with what is still to come) of a buffer's place.
  long textOffsetOf(const Gtk::TextIter& at) const;
  // The code points still to come.
  long restCodePoints() const;
  // After the user's insertion: the text takes it, and long runs in the lines it touched get
  // their breaks.
  void userInserted(const Gtk::TextIter& end, const Glib::ustring& inserted);
  void userErasing(const Gtk::TextIter& start, const Gtk::TextIter& end);
  // The lines from start to end get their breaks looked at before the next layout.
  void noteChanged(const Gtk::TextIter& start, const Gtk::TextIter& end);
  // A deletion of breaks alone at the caret widens to the character beyond them.
  void reachPastBreaks(GtkTextIter& start, GtkTextIter& end) const;
  void breakChangedLines();
  // Up to this many new breaks go into the changed lines one by one; more (a word pasted),
  // with the lines written again.
  static constexpr size_t kFewBreaks = 8;
  void rewriteLines(Gtk::TextIter start, Gtk::TextIter end, const std::string& lines,
                    const std::vector<ui::DisplayBreak>& cuts);
  // The field put the break tag on a copy of breaks (a drop or a paste of a piece of its own):
  // the text loses them. False when the tag would mark text.
  bool takeCopiedBreaks(const Gtk::TextIter& start, const Gtk::TextIter& end);
  // Puts the rest of a fill into the buffer now.
  void completeFill();
  std::string selectedText() const;
  void offerPrimary();
  static void clipboardSignal(GtkTextView* view, BufferTextController* self, bool cut);

  Glib::RefPtr<Gtk::TextBuffer> buffer_;
  Glib::RefPtr<Gtk::TextTag> breakTag_;
  sigc::connection insertWatch_, eraseWatch_, markWatch_, placeWatch_;
  gulong longInsertWatch_ = 0, applyTagWatch_ = 0, deleteWatch_ = 0;
  sigc::connection erasedWatch_;
  GtkWidget* view_ = nullptr;  // weak
  std::vector<gulong> viewWatches_;
  bool ownsPrimary_ = false;
  bool setting_ = false;
  // The breaks before a place of the buffer, as last counted: the next count walks only the
  // runs from there (the caret's place at the end of a long text costs the runs it moved
  // over, not all of those before it). A change of the buffer takes it back to where the
  // change begins, before it changes anything; while a change is under way, a count past
  // its start is not kept.
  struct Counted {
    int offset = 0;
    long breaks = 0;
  };
  mutable Counted counted_;
  int changing_ = 0;    // the changes begun and not ended
  int changeFrom_ = 0;  // where the first of those begins
  std::vector<gulong> changeWatches_;
  ChunkedText text_;
  mutable Notices notices_;

  // The fill under way: rest_ from restFrom_ to restTo_ goes in at fillEnd_, a step at a time.
  // What the user types at fillEnd_ goes before the rest after an open (the mark's gravity is
  // right), after it after a paste (left).
  std::shared_ptr<const std::string> rest_;
  size_t restFrom_ = 0, restTo_ = 0;
  mutable long restCodePoints_ = -1;  // counted when first asked for
  Glib::RefPtr<Gtk::TextMark> fillEnd_;
  ui::DisplayBreakScanner fillScanner_;
  std::optional<TextSelection> selectionAfterFill_;
  sigc::connection fillSource_;

  // The lines the user changed since their runs were last looked at.
  Glib::RefPtr<Gtk::TextMark> changedFrom_, changedTo_;
  sigc::connection breakSource_;
};

}  // namespace corvelo
