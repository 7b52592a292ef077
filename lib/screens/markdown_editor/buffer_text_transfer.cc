// What leaves the editor field and what comes back into it from the field itself: the copy,
// the cut, the primary selection and drags take the text without the display breaks, and a
// copy of breaks dropped or pasted into the field is no text. Also the keys that act on the
// whole text while a fill is still under way.
#include "lib/screens/markdown_editor/buffer_text_controller.h"
#include "lib/screens/markdown_editor/buffer_text_runs.h"

namespace corvelo {

bool BufferTextController::takeCopiedBreaks(const Gtk::TextIter& start, const Gtk::TextIter& end) {
  long copies = 0;
  bool onlyBreaks = true;
  forEachRun(breakTag_, start, end,
               [&](const Gtk::TextIter& from, const Gtk::TextIter& to, bool isBreak) {
                 if (isBreak) return true;
                 for (gunichar c : buffer_->get_text(from, to, true))
                   onlyBreaks = onlyBreaks && (c == 0x200B || c == '\n');
                 copies += to.get_offset() - from.get_offset();
                 return onlyBreaks;
               });
  if (!onlyBreaks) return false;
  const long at = textOffsetOf(start);
  eraseText(at, at + copies);
  return true;
}

std::string BufferTextController::selectedText() const {
  Gtk::TextIter start, end;
  if (!buffer_->get_selection_bounds(start, end)) return {};
  return textBetween(start, end);
}

// The field's primary selection, made by the buffer, would give other programs the breaks and
// a paste in the field the tagged copy: it is offered here, as text without the breaks.
void BufferTextController::offerPrimary() {
  GtkClipboard* primary = gtk_widget_get_clipboard(view_, GDK_SELECTION_PRIMARY);
  Gtk::TextIter start, end;
  if (!buffer_->get_selection_bounds(start, end)) {
    if (ownsPrimary_) gtk_clipboard_clear(primary);
    return;
  }
  // Offered again at every change: the primary may have gone to another program meanwhile, and
  // the news of that comes later. The text is taken when asked for.
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  int count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  ownsPrimary_ = gtk_clipboard_set_with_data(
      primary, targets, static_cast<guint>(count),
      +[](GtkClipboard*, GtkSelectionData* data, guint, gpointer self) {
        const std::string text = static_cast<BufferTextController*>(self)->selectedText();
        gtk_selection_data_set_text(data, text.data(), static_cast<int>(text.size()));
      },
      +[](GtkClipboard*, gpointer self) {
        static_cast<BufferTextController*>(self)->ownsPrimary_ = false;
      },
      this);
  gtk_target_table_free(targets, count);
}

void BufferTextController::clipboardSignal(GtkTextView* view, BufferTextController* self,
                                           bool cut) {
  Gtk::TextIter start, end;
  if (!self->buffer_->get_selection_bounds(start, end)) return;
  Gtk::TextIter probe = start;
  const bool holdsBreaks = probe.has_tag(self->breakTag_) ||
                           (probe.forward_to_tag_toggle(self->breakTag_) && probe < end);
  if (!holdsBreaks || (cut && !gtk_text_view_get_editable(view))) return;
  Gtk::Clipboard::get()->set_text(self->textBetween(start, end));
  if (cut) self->buffer_->erase_selection(true, true);
  // The field's own copy would take the breaks along.
  g_signal_stop_emission_by_name(view, cut ? "cut-clipboard" : "copy-clipboard");
}

void BufferTextController::attachTo(Gtk::TextView& view) {
  view_ = GTK_WIDGET(view.gobj());
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  auto watch = [this](const char* signal, GCallback callback) {
    viewWatches_.push_back(g_signal_connect(view_, signal, callback, this));
  };
  watch("copy-clipboard", G_CALLBACK(+[](GtkTextView* field, gpointer self) {
          clipboardSignal(field, static_cast<BufferTextController*>(self), false);
        }));
  watch("cut-clipboard", G_CALLBACK(+[](GtkTextView* field, gpointer self) {
          clipboardSignal(field, static_cast<BufferTextController*>(self), true);
        }));
  // The field takes the buffer's primary selection when it is realized and gives it back when
  // it is unrealized; in between the primary is this controller's.
  viewWatches_.push_back(
      g_signal_connect_after(view_, "realize", G_CALLBACK(+[](GtkWidget* field, gpointer) {
                               gtk_text_buffer_remove_selection_clipboard(
                                   gtk_text_view_get_buffer(GTK_TEXT_VIEW(field)),
                                   gtk_widget_get_clipboard(field, GDK_SELECTION_PRIMARY));
                             }),
                             this));
  watch("unrealize", G_CALLBACK(+[](GtkWidget* field, gpointer) {
          gtk_text_buffer_add_selection_clipboard(
              gtk_text_view_get_buffer(GTK_TEXT_VIEW(field)),
              gtk_widget_get_clipboard(field, GDK_SELECTION_PRIMARY));
        }));
  if (gtk_widget_get_realized(view_))
    gtk_text_buffer_remove_selection_clipboard(
        buffer_->gobj(), gtk_widget_get_clipboard(view_, GDK_SELECTION_PRIMARY));
  markWatch_ = buffer_->signal_mark_set().connect(
      [this](const Gtk::TextIter&, const Glib::RefPtr<Gtk::TextMark>& mark) {
        if (view_ && gtk_widget_get_realized(view_) &&
            (mark == buffer_->get_insert() || mark == buffer_->get_selection_bound()))
          offerPrimary();
      });
  // A drag to another program takes text; one within the field takes the piece, whose breaks
  // the text then loses (takeCopiedBreaks).
  watch("drag-data-get", G_CALLBACK(+[](GtkWidget* field, GdkDragContext*, GtkSelectionData* data,
                                        guint, guint, gpointer self) {
          GtkTargetList* text = gtk_target_list_new(nullptr, 0);
          gtk_target_list_add_text_targets(text, 0);
          const bool isText =
              gtk_target_list_find(text, gtk_selection_data_get_target(data), nullptr);
          gtk_target_list_unref(text);
          if (!isText) return;
          const std::string selected = static_cast<BufferTextController*>(self)->selectedText();
          gtk_selection_data_set_text(data, selected.data(), static_cast<int>(selected.size()));
          g_signal_stop_emission_by_name(field, "drag-data-get");
        }));
  // The end and all of the text are where the fill is still going: it completes first.
  watch("move-cursor",
        G_CALLBACK(+[](GtkTextView*, GtkMovementStep step, gint count, gboolean, gpointer self) {
          if (step == GTK_MOVEMENT_BUFFER_ENDS && count > 0)
            static_cast<BufferTextController*>(self)->completeFill();
        }));
  watch("select-all", G_CALLBACK(+[](GtkTextView*, gboolean select, gpointer self) {
          if (select) static_cast<BufferTextController*>(self)->completeFill();
        }));
}

}  // namespace corvelo
