#pragma once
// The editor's text view. Its accessible (FieldAccessible) gives a screen reader the text as
// typed, without the display breaks the buffer holds, by reading it through the controller.

#include <glibmm/extraclassinit.h>
#include <gtkmm.h>

#include "lib/screens/markdown_editor/buffer_text_controller.h"

namespace corvelo {

// Gives the field's widget type its accessible type, before any accessible is made.
class EditorFieldClassInit : public Glib::ExtraClassInit {
 protected:
  EditorFieldClassInit();
};

class EditorField : public EditorFieldClassInit, public Gtk::TextView {
 public:
  EditorField(const Glib::RefPtr<Gtk::TextBuffer>& buffer, const BufferTextController& controller);

  // The controller of the field `widget`, when it is one.
  static const BufferTextController* controllerOf(GtkWidget* widget);

 private:
  const BufferTextController& controller_;
};

}  // namespace corvelo
