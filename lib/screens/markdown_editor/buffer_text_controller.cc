#include "lib/screens/markdown_editor/buffer_text_controller.h"

#include <algorithm>
#include <vector>

#include "lib/screens/markdown_editor/buffer_text_runs.h"
#include "lib/screens/markdown_editor/document_text.h"

namespace corvelo {
namespace {

// Where a step of the fill that starts at `from` ends: at a line's end in its second half when
// there is one, so that a step rarely leaves a line half shown; never inside a character. A
// long line may end in another step: its display line ends keep every paragraph of the field
// short, so a step adds to no long one.
size_t stepEnd(std::string_view text, size_t from) {
  size_t end = std::min(text.size(), from + BufferTextController::kFillStep);
  if (end == text.size()) return end;
  const size_t newline = text.rfind('\n', end - 1);
  if (newline != std::string_view::npos && newline >= from + BufferTextController::kFillStep / 2)
    return newline + 1;
  while (end > from + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

}  // namespace

BufferTextController::BufferTextController(Glib::RefPtr<Gtk::TextBuffer> buffer)
    : buffer_(std::move(buffer)), breakTag_(buffer_->create_tag()) {
  // The ends of the buffer's changes before anything else hears of them, their beginnings
  // (at the end of this) after the watches that widen or stop them.
  watchChanges(true);
  // Before the buffer's own insertion, which a long text would cost a hold of the field's
  // layout: a paste of a long word goes in a step at a time instead.
  longInsertWatch_ = g_signal_connect(
      buffer_->gobj(), "insert-text",
      G_CALLBACK(
          +[](GtkTextBuffer* buffer, GtkTextIter* at, const char* text, int length, gpointer data) {
            auto* self = static_cast<BufferTextController*>(data);
            if (self->setting_ || static_cast<size_t>(length) <= kFillStep) return;
            g_signal_stop_emission_by_name(buffer, "insert-text");
            self->takeLongInsertion(*at, std::string_view(text, static_cast<size_t>(length)));
          }),
      this);
  insertWatch_ = buffer_->signal_insert().connect(
      [this](const Gtk::TextIter& end, const Glib::ustring& text, int) { userInserted(end, text); },
      true);
  // Before the erase watch: it takes the range as widened here.
  deleteWatch_ = g_signal_connect(
      buffer_->gobj(), "delete-range",
      G_CALLBACK(+[](GtkTextBuffer*, GtkTextIter* start, GtkTextIter* end, gpointer data) {
        auto* self = static_cast<BufferTextController*>(data);
        if (!self->setting_) self->reachPastBreaks(*start, *end);
      }),
      this);
  eraseWatch_ = buffer_->signal_erase().connect(
      [this](const Gtk::TextIter& start, const Gtk::TextIter& end) { userErasing(start, end); },
      false);
  // Runs that a deletion joins may need a break.
  erasedWatch_ = buffer_->signal_erase().connect(
      [this](const Gtk::TextIter& start, const Gtk::TextIter&) {
        if (setting_) return;
        noteChanged(start, start);
        notices_.marksMoved.emit();
      },
      true);
  placeWatch_ = buffer_->signal_mark_set().connect(
      [this](const Gtk::TextIter&, const Glib::RefPtr<Gtk::TextMark>& mark) {
        if (!setting_ && (mark == buffer_->get_insert() || mark == buffer_->get_selection_bound()))
          notices_.marksMoved.emit();
      },
      true);
  applyTagWatch_ =
      g_signal_connect(buffer_->gobj(), "apply-tag",
                       G_CALLBACK(+[](GtkTextBuffer* buffer, GtkTextTag* tag, GtkTextIter* start,
                                      GtkTextIter* end, gpointer data) {
                         auto* self = static_cast<BufferTextController*>(data);
                         if (self->setting_ || tag != self->breakTag_->gobj()) return;
                         if (!self->takeCopiedBreaks(Gtk::TextIter(start), Gtk::TextIter(end)))
                           g_signal_stop_emission_by_name(buffer, "apply-tag");
                       }),
                       this);
  watchChanges(false);
}

void BufferTextController::watchChanges(bool ends) {
  GObject* buffer = G_OBJECT(buffer_->gobj());
  const auto flags = ends ? G_CONNECT_AFTER : GConnectFlags{};
  static constexpr auto of = [](gpointer data) { return static_cast<BufferTextController*>(data); };
  auto watch = [&](const char* name, GCallback callback) {
    changeWatches_.push_back(g_signal_connect_data(buffer, name, callback, this, nullptr, flags));
  };
  if (ends) {
    watch("insert-text", G_CALLBACK(+[](GtkTextBuffer*, GtkTextIter*, gchar*, gint, gpointer data) {
            of(data)->changeEnds();
          }));
    watch("insert-pixbuf", G_CALLBACK(+[](GtkTextBuffer*, GtkTextIter*, GdkPixbuf*, gpointer data) {
            of(data)->changeEnds();
          }));
    watch("insert-child-anchor", G_CALLBACK(+[](GtkTextBuffer*, GtkTextIter*, GtkTextChildAnchor*,
                                                gpointer data) { of(data)->changeEnds(); }));
    watch("delete-range", G_CALLBACK(+[](GtkTextBuffer*, GtkTextIter*, GtkTextIter*,
                                         gpointer data) { of(data)->changeEnds(); }));
    auto tagged =
        G_CALLBACK(+[](GtkTextBuffer*, GtkTextTag* tag, GtkTextIter*, GtkTextIter*, gpointer data) {
          if (tag == of(data)->breakTag_->gobj()) of(data)->changeEnds();
        });
    watch("apply-tag", tagged);
    watch("remove-tag", tagged);
    return;
  }
  watch("insert-text",
        G_CALLBACK(+[](GtkTextBuffer*, GtkTextIter* at, gchar*, gint, gpointer data) {
          of(data)->changeBegins(gtk_text_iter_get_offset(at));
        }));
  watch("insert-pixbuf",
        G_CALLBACK(+[](GtkTextBuffer*, GtkTextIter* at, GdkPixbuf*, gpointer data) {
          of(data)->changeBegins(gtk_text_iter_get_offset(at));
        }));
  watch("insert-child-anchor",
        G_CALLBACK(+[](GtkTextBuffer*, GtkTextIter* at, GtkTextChildAnchor*, gpointer data) {
          of(data)->changeBegins(gtk_text_iter_get_offset(at));
        }));
  watch("delete-range",
        G_CALLBACK(+[](GtkTextBuffer*, GtkTextIter* start, GtkTextIter* end, gpointer data) {
          of(data)->changeBegins(
              std::min(gtk_text_iter_get_offset(start), gtk_text_iter_get_offset(end)));
        }));
  auto tagged = G_CALLBACK(
      +[](GtkTextBuffer*, GtkTextTag* tag, GtkTextIter* start, GtkTextIter* end, gpointer data) {
        if (tag == of(data)->breakTag_->gobj())
          of(data)->changeBegins(
              std::min(gtk_text_iter_get_offset(start), gtk_text_iter_get_offset(end)));
      });
  watch("apply-tag", tagged);
  watch("remove-tag", tagged);
}

void BufferTextController::changeBegins(int at) {
  changeFrom_ = changing_++ == 0 ? at : std::min(changeFrom_, at);
  if (at >= counted_.offset) return;
  // Counted back to the change's start while the buffer still holds what it changes, or
  // from the buffer's start when that is nearer.
  if (counted_.offset - at < at) {
    counted_.breaks -=
        breaksIn(buffer_->get_iter_at_offset(at), buffer_->get_iter_at_offset(counted_.offset));
    counted_.offset = at;
  } else {
    counted_ = {};
  }
}

void BufferTextController::changeEnds() {
  if (changing_ > 0) --changing_;
}

BufferTextController::~BufferTextController() {
  insertWatch_.disconnect();
  eraseWatch_.disconnect();
  markWatch_.disconnect();
  placeWatch_.disconnect();
  g_signal_handler_disconnect(buffer_->gobj(), longInsertWatch_);
  g_signal_handler_disconnect(buffer_->gobj(), applyTagWatch_);
  g_signal_handler_disconnect(buffer_->gobj(), deleteWatch_);
  for (gulong watch : changeWatches_) g_signal_handler_disconnect(buffer_->gobj(), watch);
  erasedWatch_.disconnect();
  if (view_) {
    for (gulong watch : viewWatches_) g_signal_handler_disconnect(view_, watch);
    g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }
  if (ownsPrimary_) gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_PRIMARY));
  fillSource_.disconnect();
  breakSource_.disconnect();
}

std::string BufferTextController::textBetween(const Gtk::TextIter& start,
                                              const Gtk::TextIter& end) const {
  std::string text;
  forEachRun(breakTag_, start, end,
             [&](const Gtk::TextIter& from, const Gtk::TextIter& to, bool isBreak) {
               if (!isBreak) text += buffer_->get_text(from, to, true).raw();
               return true;
             });
  return text;
}

long BufferTextController::restCodePoints() const {
  if (!fillEnd_) return 0;
  if (restCodePoints_ < 0)
    restCodePoints_ = static_cast<long>(
        codePointCount(std::string_view(*rest_).substr(restFrom_, restTo_ - restFrom_)));
  return restCodePoints_;
}

long BufferTextController::breaksIn(const Gtk::TextIter& from, const Gtk::TextIter& to) const {
  long breaks = 0;
  forEachRun(breakTag_, from, to,
             [&](const Gtk::TextIter& start, const Gtk::TextIter& end, bool isBreak) {
               if (isBreak) breaks += end.get_offset() - start.get_offset();
               return true;
             });
  return breaks;
}

long BufferTextController::breaksBefore(const Gtk::TextIter& at) const {
  const int offset = at.get_offset();
  const Gtk::TextIter counted = buffer_->get_iter_at_offset(counted_.offset);
  long breaks;
  if (offset >= counted_.offset)
    breaks = counted_.breaks + breaksIn(counted, at);
  else if (counted_.offset - offset < offset)
    breaks = counted_.breaks - breaksIn(at, counted);
  else
    breaks = breaksIn(buffer_->begin(), at);
  if (changing_ == 0 || offset <= changeFrom_) counted_ = {offset, breaks};
  return breaks;
}

long BufferTextController::shownOffsetOf(const Gtk::TextIter& at) const {
  return at.get_offset() - breaksBefore(at);
}

long BufferTextController::textOffsetOf(const Gtk::TextIter& at) const {
  long offset = shownOffsetOf(at);
  if (!fillEnd_) return offset;
  // At the fill's place itself: after the rest when the mark keeps left of what goes in there.
  const Gtk::TextIter comesIn = buffer_->get_iter_at_mark(fillEnd_);
  if (at > comesIn || (at == comesIn && fillEnd_->get_left_gravity())) offset += restCodePoints();
  return offset;
}

int BufferTextController::bufferOffsetOf(long textOffset) const {
  long offset = std::max(0L, textOffset);
  if (fillEnd_) {
    const long comesIn = shownOffsetOf(buffer_->get_iter_at_mark(fillEnd_));
    if (offset > comesIn) offset = std::max(comesIn, offset - restCodePoints());
  }
  // From the last count when the place lies beyond it: the walk from the start would reach it
  // with the breaks before it added.
  Gtk::TextIter start = buffer_->begin();
  if (offset > counted_.offset - counted_.breaks) {
    start = buffer_->get_iter_at_offset(counted_.offset);
    offset += counted_.breaks;
  }
  forEachRun(breakTag_, start, buffer_->end(),
             [&](const Gtk::TextIter& from, const Gtk::TextIter& to, bool isBreak) {
               if (from.get_offset() >= offset) return false;
               if (isBreak) offset += to.get_offset() - from.get_offset();
               return true;
             });
  return static_cast<int>(std::min<long>(offset, buffer_->get_char_count()));
}

TextSelection BufferTextController::selection() const {
  Gtk::TextIter start, end;
  buffer_->get_selection_bounds(start, end);
  return {textOffsetOf(start), textOffsetOf(end)};
}

void BufferTextController::insertBreaks(Gtk::TextIter& at, std::string_view breaks) {
  // gtkmm's insert_with_tag answers the place so many bytes on, not characters: past a break
  // of three bytes, two characters too far.
  gtk_text_buffer_insert_with_tags(buffer_->gobj(), at.gobj(), breaks.data(),
                                   static_cast<int>(breaks.size()), breakTag_->gobj(), nullptr);
}

void BufferTextController::insertText(Gtk::TextIter& at, std::string_view text) {
  const int from = at.get_offset();
  at = buffer_->insert(at, text.data(), text.data() + text.size());
  dropTagFrom(buffer_->get_iter_at_offset(from), at);
}

void BufferTextController::dropTagFrom(const Gtk::TextIter& start, const Gtk::TextIter& end) {
  // Text put at the start of a line that follows a display line end goes in before the tag's
  // end, and would be taken for breaks.
  Gtk::TextIter toggle = start;
  if (start.has_tag(breakTag_) || (toggle.forward_to_tag_toggle(breakTag_) && toggle < end))
    buffer_->remove_tag(breakTag_, start, end);
}

void BufferTextController::insertShown(Gtk::TextIter& at, std::string_view text,
                                       ui::DisplayBreakScanner& scanner) {
  const std::vector<ui::DisplayBreak> cuts = scanner.breaksIn(text);
  if (cuts.empty()) return insertText(at, text);
  std::vector<ByteRange> breaks;
  insertTagged(at, withBreaks(text, cuts, {}, breaks), breaks);
}

std::string BufferTextController::withBreaks(std::string_view text,
                                             const std::vector<ui::DisplayBreak>& cuts,
                                             const std::vector<ByteRange>& kept,
                                             std::vector<ByteRange>& breaks) {
  std::string shown;
  shown.reserve(text.size() + 3 * cuts.size());
  size_t done = 0, nextCut = 0, nextKept = 0;
  while (done < text.size() || nextCut < cuts.size()) {
    const size_t cut = nextCut < cuts.size() ? cuts[nextCut].at : text.size();
    const size_t keptAt = nextKept < kept.size() ? kept[nextKept].first : text.size();
    const size_t stop = std::min(cut, keptAt);
    if (stop > done) {
      shown.append(text.substr(done, stop - done));
      done = stop;
    } else if (done == cut && nextCut < cuts.size()) {
      breaks.emplace_back(shown.size(), shown.size() + cuts[nextCut].text.size());
      shown.append(cuts[nextCut++].text);
    } else {
      const auto [from, to] = kept[nextKept++];
      breaks.emplace_back(shown.size(), shown.size() + (to - from));
      shown.append(text.substr(from, to - from));
      done = to;
    }
  }
  return shown;
}

void BufferTextController::insertTagged(Gtk::TextIter& at, std::string_view shown,
                                        const std::vector<ByteRange>& breaks) {
  // In one insertion, then tagged: an insertion costs the field far more than a tag.
  const int start = at.get_offset();
  insertText(at, shown);
  int characters = start;
  size_t byte = 0;
  for (const auto& [from, to] : breaks) {
    characters += static_cast<int>(codePointCount(shown.substr(byte, from - byte)));
    const int length = static_cast<int>(codePointCount(shown.substr(from, to - from)));
    buffer_->apply_tag(breakTag_, buffer_->get_iter_at_offset(characters),
                       buffer_->get_iter_at_offset(characters + length));
    characters += length;
    byte = to;
  }
  at = buffer_->get_iter_at_offset(start + static_cast<int>(codePointCount(shown)));
}

void BufferTextController::dropFill() {
  if (!fillEnd_) return;
  fillSource_.disconnect();
  buffer_->delete_mark(fillEnd_);
  fillEnd_.reset();
  rest_.reset();
  restFrom_ = restTo_ = 0;
  restCodePoints_ = -1;
  selectionAfterFill_.reset();
}

void BufferTextController::setTextAndSelection(std::shared_ptr<const std::string> shared,
                                               TextSelection selection) {
  if (!shared) shared = std::make_shared<const std::string>();
  const std::string_view text(*shared);
  setting_ = true;
  // The common beginning and end (whole code points) stay; only what lies between is replaced.
  // During a fill the buffer holds only part of the text: all of it is replaced.
  size_t head = 0, tail = 0;
  if (!fillEnd_) {
    const size_t shorter = std::min(text_.bytes(), text.size());
    head = text_.commonPrefix(text);
    while (head > 0 && head < text.size() &&
           (static_cast<unsigned char>(text[head]) & 0xC0) == 0x80)
      --head;
    tail = std::min(text_.commonSuffix(text), shorter - head);
    while (tail > 0 && (static_cast<unsigned char>(text[text.size() - tail]) & 0xC0) == 0x80)
      --tail;
  }
  dropFill();
  const long from = static_cast<long>(codePointCount(text.substr(0, head)));
  const long oldTo = static_cast<long>(text_.codePoints()) -
                     static_cast<long>(codePointCount(text.substr(text.size() - tail)));
  if (oldTo > from) notices_.erasing.emit(from, oldTo);
  const int bufferFrom = bufferOffsetOf(from);
  const int bufferTo = tail == 0 ? buffer_->get_char_count() : bufferOffsetOf(oldTo);
  if (bufferFrom != bufferTo)
    buffer_->erase(buffer_->get_iter_at_offset(bufferFrom), buffer_->get_iter_at_offset(bufferTo));
  text_ = ChunkedText(shared);
  const std::string_view middle = text.substr(head, text.size() - tail - head);
  Gtk::TextIter at = buffer_->get_iter_at_offset(bufferFrom);
  fillScanner_ = ui::DisplayBreakScanner();
  const size_t first = stepEnd(middle, 0);
  insertShown(at, middle.substr(0, first), fillScanner_);
  // A run or a line may go on across the place where the kept text meets the new.
  if (bufferFrom > 0)
    noteChanged(buffer_->get_iter_at_offset(bufferFrom), buffer_->get_iter_at_offset(bufferFrom));
  if (first == middle.size()) noteChanged(at, at);
  if (first < middle.size()) {
    // The rest follows between frames: the first screen shows now.
    rest_ = std::move(shared);
    restFrom_ = head + first;
    restTo_ = head + middle.size();
    fillEnd_ = buffer_->create_mark(at, false);
    startFill();
    const long shown = from + static_cast<long>(codePointCount(middle.substr(0, first)));
    if (std::max(selection.start, selection.end) > shown) selectionAfterFill_ = selection;
  }
  select(selection);
  setting_ = false;
  if (!middle.empty()) notices_.inserted.emit(from, static_cast<long>(codePointCount(middle)));
  notices_.marksMoved.emit();
}

void BufferTextController::takeLongInsertion(GtkTextIter& where, std::string_view inserted) {
  selectionAfterFill_.reset();
  Gtk::TextIter at(&where);
  const long codePoints = static_cast<long>(codePointCount(inserted));
  if (fillEnd_ && fillEnd_->get_left_gravity() && at == buffer_->get_iter_at_mark(fillEnd_)) {
    // Right after what a paste still brings (where its caret is): the fill brings this too.
    const long offset = textOffsetOf(at);
    text_.replace(static_cast<size_t>(offset), static_cast<size_t>(offset), inserted);
    std::string rest(std::string_view(*rest_).substr(restFrom_, restTo_ - restFrom_));
    rest += inserted;
    rest_ = std::make_shared<const std::string>(std::move(rest));
    restFrom_ = 0;
    restTo_ = rest_->size();
    if (restCodePoints_ >= 0) restCodePoints_ += codePoints;
    return tellLongInsertion(offset, codePoints);
  }
  if (fillEnd_) {
    // One fill at a time: the running one completes first. The place stays on its side of
    // what still comes in there.
    const auto place = buffer_->create_mark(at, !fillEnd_->get_left_gravity());
    completeFill();
    at = buffer_->get_iter_at_mark(place);
    buffer_->delete_mark(place);
  }
  const auto offset = static_cast<size_t>(textOffsetOf(at));
  text_.replace(offset, offset, inserted);
  setting_ = true;
  const int start = at.get_offset();
  fillScanner_ = ui::DisplayBreakScanner();
  const size_t first = stepEnd(inserted, 0);
  insertShown(at, inserted.substr(0, first), fillScanner_);
  // A run or a line may go on across the place the text went in.
  noteChanged(buffer_->get_iter_at_offset(start), buffer_->get_iter_at_offset(start));
  if (first < inserted.size()) {
    rest_ = std::make_shared<const std::string>(inserted);
    restFrom_ = first;
    restTo_ = inserted.size();
    // Kept left of what the user types there: the caret follows the inserted text, and so does
    // what is typed at it.
    fillEnd_ = buffer_->create_mark(at, true);
    startFill();
  } else {
    noteChanged(at, at);
  }
  setting_ = false;
  where = *at.gobj();
  tellLongInsertion(static_cast<long>(offset), codePoints);
}

void BufferTextController::tellLongInsertion(long at, long codePoints) {
  // The user's change, which the buffer's own insertion would have told.
  notices_.inserted.emit(at, codePoints);
  g_signal_emit_by_name(buffer_->gobj(), "changed");
}

void BufferTextController::startFill() {
  fillSource_ = Glib::signal_idle().connect([this] {
    fillStep();
    return filling();
  });
}

void BufferTextController::fillStep() {
  setting_ = true;
  Gtk::TextIter at = buffer_->get_iter_at_mark(fillEnd_);
  // The caret and the selection at the place the rest comes in stay before it, unless the
  // fill's mark keeps them after it.
  const int comesIn = at.get_offset();
  std::vector<Glib::RefPtr<Gtk::TextMark>> held;
  for (auto mark : {buffer_->get_insert(), buffer_->get_selection_bound()})
    if (!fillEnd_->get_left_gravity() && buffer_->get_iter_at_mark(mark).get_offset() == comesIn)
      held.push_back(mark);
  const std::string_view rest = std::string_view(*rest_).substr(0, restTo_);
  const size_t end = stepEnd(rest, restFrom_);
  const std::string_view step = rest.substr(restFrom_, end - restFrom_);
  insertShown(at, step, fillScanner_);
  buffer_->move_mark(fillEnd_, at);
  for (const auto& mark : held) buffer_->move_mark(mark, buffer_->get_iter_at_offset(comesIn));
  if (restCodePoints_ >= 0) restCodePoints_ -= static_cast<long>(codePointCount(step));
  restFrom_ = end;
  if (restFrom_ == restTo_) finishFill();
  doneSetting();
}

void BufferTextController::doneSetting() {
  setting_ = false;
  notices_.marksMoved.emit();
}

void BufferTextController::completeFill() {
  while (filling()) fillStep();
}

void BufferTextController::finishFill() {
  const Gtk::TextIter end = buffer_->get_iter_at_mark(fillEnd_);
  noteChanged(end, end);
  // The field shows the caret at the end of a paste, as it would have at once.
  const bool caretFollowed =
      fillEnd_->get_left_gravity() && buffer_->get_iter_at_mark(buffer_->get_insert()) == end;
  auto selection = std::exchange(selectionAfterFill_, std::nullopt);
  dropFill();
  if (selection) select(*selection);
  if (caretFollowed && view_)
    gtk_text_view_scroll_mark_onscreen(GTK_TEXT_VIEW(view_), buffer_->get_insert()->gobj());
}

void BufferTextController::select(TextSelection selection) {
  if (fillEnd_) {
    // Within what the buffer holds so far; the whole selection once the fill ends.
    const int shown = buffer_->get_iter_at_mark(fillEnd_).get_offset();
    buffer_->select_range(
        buffer_->get_iter_at_offset(std::min(bufferOffsetOf(selection.start), shown)),
        buffer_->get_iter_at_offset(std::min(bufferOffsetOf(selection.end), shown)));
    return;
  }
  buffer_->select_range(buffer_->get_iter_at_offset(bufferOffsetOf(selection.start)),
                        buffer_->get_iter_at_offset(bufferOffsetOf(selection.end)));
}

void BufferTextController::insert(long at, std::string_view with) {
  Gtk::TextIter place = buffer_->get_iter_at_offset(bufferOffsetOf(at));
  buffer_->insert(place, with.data(), with.data() + with.size());
}

void BufferTextController::reachPastBreaks(GtkTextIter& start, GtkTextIter& end) const {
  Gtk::TextIter from(&start), to(&end);
  bool onlyBreaks = from < to;
  forEachRun(breakTag_, from, to, [&](const Gtk::TextIter&, const Gtk::TextIter&, bool isBreak) {
    onlyBreaks = onlyBreaks && isBreak;
    return onlyBreaks;
  });
  if (!onlyBreaks) return;
  // Backspace and Delete would take a break alone, which the next pass puts back: the key
  // would do nothing. They take the character beyond it as well.
  const int caret = buffer_->get_iter_at_mark(buffer_->get_insert()).get_offset();
  if (caret == to.get_offset()) {
    while (from.backward_cursor_position() && from.has_tag(breakTag_)) {
    }
  } else if (caret == from.get_offset()) {
    Gtk::TextIter last;
    do {
      if (!to.forward_cursor_position()) break;
      last = to;
      last.backward_char();
    } while (last.has_tag(breakTag_));
  } else {
    return;
  }
  start = *from.gobj();
  end = *to.gobj();
}

void BufferTextController::eraseText(long from, long to) {
  if (from >= to) return;
  notices_.erasing.emit(from, to);
  text_.replace(static_cast<size_t>(from), static_cast<size_t>(to), "");
}

void BufferTextController::userErasing(const Gtk::TextIter& start, const Gtk::TextIter& end) {
  if (setting_) return;
  const long from = shownOffsetOf(start), to = shownOffsetOf(end);
  if (!fillEnd_) return eraseText(from, to);
  // What is still to come stays: it comes in where the erased text was. The characters shown
  // after its place follow it in the text.
  const long comesIn = shownOffsetOf(buffer_->get_iter_at_mark(fillEnd_));
  const long rest = restCodePoints();
  if (to > comesIn) eraseText(std::max(from, comesIn) + rest, to + rest);
  if (from < comesIn) eraseText(from, std::min(to, comesIn));
}

void BufferTextController::userInserted(const Gtk::TextIter& end, const Glib::ustring& inserted) {
  if (setting_) return;
  selectionAfterFill_.reset();  // the user has placed the caret since
  Gtk::TextIter start = end;
  start.backward_chars(static_cast<int>(inserted.size()));
  setting_ = true;
  dropTagFrom(start, end);
  setting_ = false;
  const auto at = static_cast<size_t>(textOffsetOf(start));
  text_.replace(at, at, inserted.raw());
  notices_.inserted.emit(static_cast<long>(at), static_cast<long>(inserted.size()));
  noteChanged(start, end);
}

void BufferTextController::noteChanged(const Gtk::TextIter& start, const Gtk::TextIter& end) {
  if (!changedFrom_) {
    changedFrom_ = buffer_->create_mark(start, true);
    changedTo_ = buffer_->create_mark(end, false);
  } else {
    if (start < buffer_->get_iter_at_mark(changedFrom_)) buffer_->move_mark(changedFrom_, start);
    if (end > buffer_->get_iter_at_mark(changedTo_)) buffer_->move_mark(changedTo_, end);
  }
  // Before the field lays the lines out again.
  if (!breakSource_.connected())
    breakSource_ = Glib::signal_idle().connect(
        [this] {
          breakChangedLines();
          return false;
        },
        Glib::PRIORITY_HIGH_IDLE);
}

void BufferTextController::breakChangedLines() {
  if (!changedFrom_) return;
  Gtk::TextIter start = buffer_->get_iter_at_mark(changedFrom_);
  Gtk::TextIter end = buffer_->get_iter_at_mark(changedTo_);
  buffer_->delete_mark(changedFrom_);
  buffer_->delete_mark(changedTo_);
  changedFrom_.reset();
  changedTo_.reset();
  start.set_line_offset(0);
  if (!end.ends_line()) end.forward_to_line_end();
  // Existing breaks count as break points, so only runs still too long get new ones.
  const std::string lines = buffer_->get_text(start, end, true).raw();
  const std::vector<ui::DisplayBreak> cuts = ui::DisplayBreakScanner().breaksIn(lines);
  if (cuts.empty()) return;
  std::vector<int> cutOffsets;  // in the buffer as it is now
  int characters = start.get_offset();
  size_t byte = 0;
  for (const ui::DisplayBreak& cut : cuts) {
    characters +=
        static_cast<int>(codePointCount(std::string_view(lines).substr(byte, cut.at - byte)));
    byte = cut.at;
    cutOffsets.push_back(characters);
  }
  // The caret, the selection and the fill's place stay before the same characters.
  std::vector<std::pair<Glib::RefPtr<Gtk::TextMark>, int>> marks;
  for (auto mark : {buffer_->get_insert(), buffer_->get_selection_bound(), fillEnd_}) {
    if (!mark) continue;
    const int offset = buffer_->get_iter_at_mark(mark).get_offset();
    const auto before =
        std::lower_bound(cutOffsets.begin(), cutOffsets.end(), offset) - cutOffsets.begin();
    marks.emplace_back(mark, offset + static_cast<int>(before));
  }
  setting_ = true;
  if (cuts.size() <= kFewBreaks) {
    // From the last, so that the places of the others stay.
    for (size_t i = cuts.size(); i-- > 0;) {
      Gtk::TextIter at = buffer_->get_iter_at_offset(cutOffsets[i]);
      insertBreaks(at, cuts[i].text);
    }
  } else {
    rewriteLines(start, end, lines, cuts);
  }
  for (const auto& [mark, offset] : marks)
    buffer_->move_mark(mark, buffer_->get_iter_at_offset(offset));
  doneSetting();
}

void BufferTextController::rewriteLines(Gtk::TextIter start, Gtk::TextIter end,
                                        const std::string& lines,
                                        const std::vector<ui::DisplayBreak>& cuts) {
  // The lines go in again whole, with their breaks old and new: a break inserted into the
  // middle of a line not yet broken (a long word pasted) would cost the buffer the length of
  // the line, each.
  std::vector<ByteRange> kept;  // the existing breaks, in `lines`
  size_t byte = 0;
  forEachRun(breakTag_, start, end,
             [&](const Gtk::TextIter& from, const Gtk::TextIter& to, bool isBreak) {
               const size_t length = buffer_->get_text(from, to, true).bytes();
               if (isBreak) kept.emplace_back(byte, byte + length);
               byte += length;
               return true;
             });
  std::vector<ByteRange> breaks;
  const std::string shown = withBreaks(lines, cuts, kept, breaks);
  Gtk::TextIter at = buffer_->erase(start, end);
  insertTagged(at, shown, breaks);
}

}  // namespace corvelo
