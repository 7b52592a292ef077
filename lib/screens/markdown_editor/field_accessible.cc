/*
 * Registers a subclass of GTK's text view accessible that reimplements the AtkText and
 * AtkEditableText methods in the controller's text offsets. Each method first looks up the
 * controller through the accessible's widget, and without one calls GTK's parent implementation
 * unchanged. Text is read from controller slices. Offsets passed into GTK are mapped with
 * bufferOffsetOf, and offsets GTK returns are mapped back with textOffsetAt. The init functions
 * store the parent vtables and class once, at type setup, and all instances share them. widget_set
 * gives each attached accessible a FieldNotices, which widget_unset and finalize delete.
 */
#include "lib/screens/markdown_editor/field_accessible.h"

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <string>
#include <utility>

#include "lib/screens/markdown_editor/editor_field.h"
#include "lib/screens/markdown_editor/field_notices.h"

namespace corvelo {
namespace {

// The parent instance must come first so GObject casts between this and GtkTextViewAccessible
// work; this struct's size is what the type registration allocates per instance.
struct FieldAccessible {
  GtkTextViewAccessible parent;
  FieldNotices* notices;  // while it has its field
};
struct FieldAccessibleClass {
  GtkTextViewAccessibleClass parent;
};

// GTK's own answers, in the buffer's offsets and with its breaks.
AtkTextIface* gtkText = nullptr;
// Both are filled by textInit and editableInit from the parent type's vtables when the interfaces
// are set up, before any method here can run.
AtkEditableTextIface* gtkEditable = nullptr;

// Null when the accessible has lost its widget or the widget is not an EditorField.
const BufferTextController* controllerOf(gpointer accessible) {
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible));
  return widget ? EditorField::controllerOf(widget) : nullptr;
}

// ATK callers release returned text with g_free, so it must be GLib-allocated.
gchar* copied(const std::string& text) {
  return g_strndup(text.data(), text.size());
}

// The text's code points [start, end), end -1 for the end, cut to the text.
gchar* textPiece(const BufferTextController& controller, long start, long end) {
  // to is never negative, so the clamp's bounds stay ordered. With length 10, (-3, -1) reads 0 to
  // 10, and (12, 5) reads 5 to 5, an empty string.
  const long length = controller.length();
  const long to = end < 0 ? length : std::min(end, length);
  return copied(controller.slice(std::clamp(start, 0L, to), to));
}

gchar* getText(AtkText* text, gint start, gint end) {
  const BufferTextController* controller = controllerOf(text);
  if (!controller) return gtkText->get_text(text, start, end);
  return textPiece(*controller, start, end);
}

gint getCharacterCount(AtkText* text) {
  const BufferTextController* controller = controllerOf(text);
  if (!controller) return gtkText->get_character_count(text);
  return static_cast<gint>(controller->length());
}

gunichar getCharacterAtOffset(AtkText* text, gint offset) {
  const BufferTextController* controller = controllerOf(text);
  if (!controller) return gtkText->get_character_at_offset(text, offset);
  // A negative offset, or one at or past the end where the slice comes back empty, gives 0.
  if (offset < 0) return 0;
  const std::string character = controller->slice(offset, offset + 1);
  return character.empty() ? 0 : g_utf8_get_char(character.c_str());
}

gint getCaretOffset(AtkText* text) {
  const BufferTextController* controller = controllerOf(text);
  const gint caret = gtkText->get_caret_offset(text);
  return controller ? static_cast<gint>(controller->textOffsetAt(caret)) : caret;
}

gboolean setCaretOffset(AtkText* text, gint offset) {
  const BufferTextController* controller = controllerOf(text);
  return gtkText->set_caret_offset(text, controller ? controller->bufferOffsetOf(offset) : offset);
}

// The piece GTK finds around a place of the buffer, read as the text's piece between the same
// places. A character is the text's own: the buffer's neighbour of one may be a break.
template <typename Unit, typename Ask>
gchar* pieceAround(AtkText* text, gint offset, Unit unit, bool isCharacter, int characterShift,
                   gint* start, gint* end, Ask ask) {
  const BufferTextController* controller = controllerOf(text);
  if (!controller) return ask(offset, unit, start, end);
  // Characters are sliced from the text directly. With length 10, offset 10 and shift 0 give the
  // empty piece 10 to 10, and "before" offset 0 is clamped to character 0.
  if (isCharacter) {
    const long at = std::clamp<long>(offset + characterShift, 0, controller->length());
    const long to = std::min(at + 1, controller->length());
    *start = static_cast<gint>(at);
    *end = static_cast<gint>(to);
    return textPiece(*controller, at, to);
  }
  gint from = 0, to = 0;
  // Only the bounds of GTK's answer are used. Its text, which includes the display breaks, is
  // freed and replaced by the text's slice between the mapped bounds.
  g_free(ask(controller->bufferOffsetOf(offset), unit, &from, &to));
  *start = static_cast<gint>(controller->textOffsetAt(from));
  *end = static_cast<gint>(controller->textOffsetAt(to));
  return textPiece(*controller, *start, *end);
}

template <auto AtkTextIface::*Call>
gchar* boundaryPiece(AtkText* text, gint offset, AtkTextBoundary boundary, gint* start, gint* end) {
  // Chosen at compile time from the wrapped member: "before" reads the character at offset - 1,
  // "after" the one at offset + 1.
  constexpr int shift = Call == &AtkTextIface::get_text_before_offset  ? -1
                        : Call == &AtkTextIface::get_text_after_offset ? 1
                                                                       : 0;
  return pieceAround(text, offset, boundary, boundary == ATK_TEXT_BOUNDARY_CHAR, shift, start, end,
                     [&](gint at, AtkTextBoundary unit, gint* from, gint* to) {
                       return (gtkText->*Call)(text, at, unit, from, to);
                     });
}

// GTK's text view answers by boundaries alone: a unit is read from its start to the next.
gchar* getStringAtOffset(AtkText* text, gint offset, AtkTextGranularity granularity, gint* start,
                         gint* end) {
  // The parent may leave this member null; then the granularity is mapped to the matching start
  // boundary and answered through get_text_at_offset.
  if (gtkText->get_string_at_offset)
    return pieceAround(text, offset, granularity, granularity == ATK_TEXT_GRANULARITY_CHAR, 0,
                       start, end, [&](gint at, AtkTextGranularity unit, gint* from, gint* to) {
                         return gtkText->get_string_at_offset(text, at, unit, from, to);
                       });
  AtkTextBoundary boundary;
  switch (granularity) {
    case ATK_TEXT_GRANULARITY_CHAR:
      boundary = ATK_TEXT_BOUNDARY_CHAR;
      break;
    case ATK_TEXT_GRANULARITY_WORD:
      boundary = ATK_TEXT_BOUNDARY_WORD_START;
      break;
    case ATK_TEXT_GRANULARITY_SENTENCE:
      boundary = ATK_TEXT_BOUNDARY_SENTENCE_START;
      break;
    case ATK_TEXT_GRANULARITY_LINE:
      boundary = ATK_TEXT_BOUNDARY_LINE_START;
      break;
    // Any other granularity gets nullptr, with start and end untouched.
    default:
      return nullptr;
  }
  return boundaryPiece<&AtkTextIface::get_text_at_offset>(text, offset, boundary, start, end);
}

AtkAttributeSet* getRunAttributes(AtkText* text, gint offset, gint* start, gint* end) {
  const BufferTextController* controller = controllerOf(text);
  if (!controller) return gtkText->get_run_attributes(text, offset, start, end);
  // The run is found at the buffer position and its bounds are mapped back; the attribute set
  // itself is returned as GTK made it.
  AtkAttributeSet* attributes =
      gtkText->get_run_attributes(text, controller->bufferOffsetOf(offset), start, end);
  *start = static_cast<gint>(controller->textOffsetAt(*start));
  *end = static_cast<gint>(controller->textOffsetAt(*end));
  return attributes;
}

void getCharacterExtents(AtkText* text, gint offset, gint* x, gint* y, gint* width, gint* height,
                         AtkCoordType coords) {
  const BufferTextController* controller = controllerOf(text);
  gtkText->get_character_extents(text, controller ? controller->bufferOffsetOf(offset) : offset, x,
                                 y, width, height, coords);
}

gint getOffsetAtPoint(AtkText* text, gint x, gint y, AtkCoordType coords) {
  const BufferTextController* controller = controllerOf(text);
  const gint offset = gtkText->get_offset_at_point(text, x, y, coords);
  // A negative result from GTK, meaning no character at the point, is passed through unmapped.
  return controller && offset >= 0 ? static_cast<gint>(controller->textOffsetAt(offset)) : offset;
}

// The one selection there is, from the text itself: GTK's copy of the buffer's selected text
// would be thrown away. Without a selection, both ends are the caret's place.
gchar* getSelection(AtkText* text, gint selection, gint* start, gint* end) {
  const BufferTextController* controller = controllerOf(text);
  if (!controller) return gtkText->get_selection(text, selection, start, end);
  if (selection != 0) return nullptr;
  // The ends are sorted because the caret may stand before the bound: a selection {7, 3} is
  // reported as 3 to 7.
  const TextSelection selected = controller->selection();
  *start = static_cast<gint>(std::min(selected.start, selected.end));
  *end = static_cast<gint>(std::max(selected.start, selected.end));
  if (*start == *end) return nullptr;
  return textPiece(*controller, *start, *end);
}

gboolean setSelection(AtkText* text, gint selection, gint start, gint end) {
  const BufferTextController* controller = controllerOf(text);
  if (!controller) return gtkText->set_selection(text, selection, start, end);
  return gtkText->set_selection(text, selection, controller->bufferOffsetOf(start),
                                controller->bufferOffsetOf(end));
}

gboolean addSelection(AtkText* text, gint start, gint end) {
  const BufferTextController* controller = controllerOf(text);
  if (!controller) return gtkText->add_selection(text, start, end);
  return gtkText->add_selection(text, controller->bufferOffsetOf(start),
                                controller->bufferOffsetOf(end));
}

void textInit(gpointer vtable, gpointer) {
  auto* iface = static_cast<AtkTextIface*>(vtable);
  // The parent's vtable is saved before its members are overwritten; members not assigned here
  // keep the values GObject copied from the parent's vtable.
  gtkText = static_cast<AtkTextIface*>(g_type_interface_peek_parent(iface));
  iface->get_text = getText;
  iface->get_character_count = getCharacterCount;
  iface->get_character_at_offset = getCharacterAtOffset;
  iface->get_caret_offset = getCaretOffset;
  iface->set_caret_offset = setCaretOffset;
  iface->get_text_at_offset = boundaryPiece<&AtkTextIface::get_text_at_offset>;
  iface->get_text_before_offset = boundaryPiece<&AtkTextIface::get_text_before_offset>;
  iface->get_text_after_offset = boundaryPiece<&AtkTextIface::get_text_after_offset>;
  iface->get_string_at_offset = getStringAtOffset;
  iface->get_run_attributes = getRunAttributes;
  iface->get_character_extents = getCharacterExtents;
  iface->get_offset_at_point = getOffsetAtPoint;
  iface->get_selection = getSelection;
  iface->set_selection = setSelection;
  iface->add_selection = addSelection;
}

// The editing a screen reader asks for, at places of the text.
void insertText(AtkEditableText* text, const gchar* inserted, gint length, gint* position) {
  const BufferTextController* controller = controllerOf(text);
  if (!controller) return gtkEditable->insert_text(text, inserted, length, position);
  // position is both input and output: GTK moves the buffer offset past the inserted text, and
  // that offset is mapped back so the caller's position follows the insertion in text offsets.
  gint at = controller->bufferOffsetOf(*position);
  gtkEditable->insert_text(text, inserted, length, &at);
  *position = static_cast<gint>(controller->textOffsetAt(at));
}

template <auto AtkEditableTextIface::*Call>
void rangeEdit(AtkEditableText* text, gint start, gint end) {
  const BufferTextController* controller = controllerOf(text);
  // Used for delete_text: both ends are mapped before GTK removes the range from the buffer.
  if (!controller) return (gtkEditable->*Call)(text, start, end);
  (gtkEditable->*Call)(text, controller->bufferOffsetOf(start), controller->bufferOffsetOf(end));
}

void copyText(AtkEditableText* text, gint start, gint end) {
  const BufferTextController* controller = controllerOf(text);
  if (!controller) return gtkEditable->copy_text(text, start, end);
  // The clipboard gets the text's slice, without display breaks, rather than GTK's copy of the
  // buffer range.
  gchar* piece = textPiece(*controller, start, end);
  gtk_clipboard_set_text(gtk_widget_get_clipboard(gtk_accessible_get_widget(GTK_ACCESSIBLE(text)),
                                                  GDK_SELECTION_CLIPBOARD),
                         piece, -1);
  g_free(piece);
}

void cutText(AtkEditableText* text, gint start, gint end) {
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(text));
  // Cut goes through copyText and delete_text rather than GTK's cut, so editability is checked
  // here. The copy must run before the delete, while the range still holds the text.
  if (!widget || !gtk_text_view_get_editable(GTK_TEXT_VIEW(widget))) return;
  copyText(text, start, end);
  rangeEdit<&AtkEditableTextIface::delete_text>(text, start, end);
}

void pasteText(AtkEditableText* text, gint position) {
  const BufferTextController* controller = controllerOf(text);
  gtkEditable->paste_text(text, controller ? controller->bufferOffsetOf(position) : position);
}

void editableInit(gpointer vtable, gpointer) {
  auto* iface = static_cast<AtkEditableTextIface*>(vtable);
  gtkEditable = static_cast<AtkEditableTextIface*>(g_type_interface_peek_parent(iface));
  iface->insert_text = insertText;
  iface->delete_text = rangeEdit<&AtkEditableTextIface::delete_text>;
  iface->copy_text = copyText;
  iface->cut_text = cutText;
  iface->paste_text = pasteText;
}

// The parent class, saved by classInit, through which widget_set, widget_unset and finalize chain
// up.
GtkAccessibleClass* gtkAccessible = nullptr;

void dropNotices(gpointer accessible) {
  // The pointer is nulled before deletion, so a second call, such as finalize after widgetUnset,
  // deletes nothing.
  delete std::exchange(reinterpret_cast<FieldAccessible*>(accessible)->notices, nullptr);
}

void widgetSet(GtkAccessible* accessible) {
  // Chaining up first lets GTK connect its buffer handlers, which the new FieldNotices then
  // disconnects. When a widget is set again, the old notices are dropped first.
  if (gtkAccessible->widget_set) gtkAccessible->widget_set(accessible);
  const BufferTextController* controller = controllerOf(accessible);
  if (!controller) return;
  dropNotices(accessible);
  reinterpret_cast<FieldAccessible*>(accessible)->notices = new FieldNotices(
      ATK_OBJECT(accessible), GTK_TEXT_VIEW(gtk_accessible_get_widget(accessible)), *controller);
}

void widgetUnset(GtkAccessible* accessible) {
  // The notices go before chaining up, while the field is still attached.
  dropNotices(accessible);
  if (gtkAccessible->widget_unset) gtkAccessible->widget_unset(accessible);
}

void finalize(GObject* accessible) {
  // Covers an accessible that is finalised while its notices are still alive.
  dropNotices(accessible);
  G_OBJECT_CLASS(gtkAccessible)->finalize(accessible);
}

void classInit(gpointer type, gpointer) {
  gtkAccessible = GTK_ACCESSIBLE_CLASS(g_type_class_peek_parent(type));
  GTK_ACCESSIBLE_CLASS(type)->widget_set = widgetSet;
  GTK_ACCESSIBLE_CLASS(type)->widget_unset = widgetUnset;
  G_OBJECT_CLASS(type)->finalize = finalize;
}

}  // namespace

GType fieldAccessibleType() {
  // Registered once; C++ static initialisation keeps this single even across threads.
  // GtkTextViewAccessible already implements both interfaces, and adding them again installs the
  // vtables set up here in place of GTK's for the new type.
  static const GType type = [] {
    const GType made = g_type_register_static_simple(
        gtk_text_view_accessible_get_type(), "CorveloFieldAccessible", sizeof(FieldAccessibleClass),
        classInit, sizeof(FieldAccessible), nullptr, GTypeFlags{});
    const GInterfaceInfo text{textInit, nullptr, nullptr};
    g_type_add_interface_static(made, ATK_TYPE_TEXT, &text);
    const GInterfaceInfo editable{editableInit, nullptr, nullptr};
    g_type_add_interface_static(made, ATK_TYPE_EDITABLE_TEXT, &editable);
    return made;
  }();
  return type;
}

}  // namespace corvelo
