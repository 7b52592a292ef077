/*
 * Gives the editor's text view its own GType whose class uses the custom accessible type, and maps
 * a bare widget back to the field's controller.
 */
#include "lib/screens/markdown_editor/editor_field.h"

#include "lib/screens/markdown_editor/field_accessible.h"

namespace corvelo {

EditorFieldClassInit::EditorFieldClassInit()
    : Glib::ExtraClassInit(+[](void* fieldClass, void*) {
        gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(fieldClass), fieldAccessibleType());
      }) {}

EditorField::EditorField(const Glib::RefPtr<Gtk::TextBuffer>& buffer,
                         const BufferTextController& controller)
    : Glib::ObjectBase("CorveloEditorField"),
      EditorFieldClassInit(),
      Gtk::TextView(buffer),
      controller_(controller) {}

const BufferTextController* EditorField::controllerOf(GtkWidget* widget) {
  // Null for any widget that is not an EditorField, so the callers fall back to GTK's behaviour.
  auto* field = dynamic_cast<EditorField*>(Glib::wrap(widget));
  return field ? &field->controller_ : nullptr;
}

}  // namespace corvelo
