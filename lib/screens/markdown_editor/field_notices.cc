/*
 * Drives the accessible's change, caret and selection signals from the controller's notices
 * instead of the buffer, in text offsets. The constructor cuts GTK's own buffer handlers, records
 * where the caret and selection bound stand, then connects to the notices. tellPlaces compares the
 * marks with those records and emits only what moved. The destructor disconnects every watch so
 * that no notice reaches a deleted object.
 */
#include "lib/screens/markdown_editor/field_notices.h"

namespace corvelo {

FieldNotices::FieldNotices(AtkObject* accessible, GtkTextView* field,
                           const BufferTextController& controller)
    : accessible_(accessible), field_(field), controller_(controller) {
  // GTK's accessible watches the buffer with itself as the data, and nothing else does so.
  g_signal_handlers_disconnect_matched(gtk_text_view_get_buffer(field), G_SIGNAL_MATCH_DATA, 0, 0,
                                       nullptr, nullptr, accessible);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(field_);
  // Starting from the current places keeps the first tellPlaces from announcing a move that did
  // not happen.
  caret_ = textOffsetOf(gtk_text_buffer_get_insert(buffer));
  bound_ = textOffsetOf(gtk_text_buffer_get_selection_bound(buffer));
  BufferTextController::Notices& notices = controller.notices();
  // The delete signal takes a start and a count, so erasing(3, 8) is told as 5 characters at 3.
  watches_.push_back(notices.erasing.connect([this](long from, long to) {
    g_signal_emit_by_name(accessible_, "text-changed::delete", static_cast<gint>(from),
                          static_cast<gint>(to - from));
  }));
  watches_.push_back(notices.inserted.connect([this](long at, long length) {
    g_signal_emit_by_name(accessible_, "text-changed::insert", static_cast<gint>(at),
                          static_cast<gint>(length));
    tellPlaces();
  }));
  watches_.push_back(notices.marksMoved.connect([this] { tellPlaces(); }));
}

FieldNotices::~FieldNotices() {
  for (sigc::connection& watch : watches_) watch.disconnect();
}

long FieldNotices::textOffsetOf(GtkTextMark* mark) const {
  GtkTextIter at;
  gtk_text_buffer_get_iter_at_mark(gtk_text_view_get_buffer(field_), &at, mark);
  return controller_.textOffsetAt(gtk_text_iter_get_offset(&at));
}

void FieldNotices::tellPlaces() {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(field_);
  GtkTextMark* insert = gtk_text_buffer_get_insert(buffer);
  GtkTextMark* selectionBound = gtk_text_buffer_get_selection_bound(buffer);
  const long caret = textOffsetOf(insert);
  GtkTextIter insertAt, boundAt;
  gtk_text_buffer_get_iter_at_mark(buffer, &insertAt, insert);
  gtk_text_buffer_get_iter_at_mark(buffer, &boundAt, selectionBound);
  // Without a selection, the one place is mapped once.
  const long bound =
      gtk_text_iter_equal(&insertAt, &boundAt) ? caret : textOffsetOf(selectionBound);
  if (caret == caret_ && bound == bound_) return;
  // As GTK tells them: a selection changes when there was one or there is one.
  const bool selectionChanged = caret_ != bound_ || caret != bound;
  const bool caretMoved = caret != caret_;
  caret_ = caret;
  bound_ = bound;
  if (caretMoved) g_signal_emit_by_name(accessible_, "text-caret-moved", static_cast<gint>(caret));
  if (selectionChanged) g_signal_emit_by_name(accessible_, "text-selection-changed");
}

}  // namespace corvelo
