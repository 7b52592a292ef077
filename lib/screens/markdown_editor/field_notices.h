#pragma once
// What the editor field's accessible tells a screen reader of the text's changes. GTK's text
// view accessible tells those of the buffer: at its offsets, with the display breaks, and every
// step of a fill; a reader that keeps its copy of the text from them drifts from what the
// accessible reads. These are the text's own (BufferTextController::Notices), told with the
// same signals: "text-changed::insert" and "::delete", "text-caret-moved" and
// "text-selection-changed".

#include <atk/atk.h>
#include <gtk/gtk.h>
#include <sigc++/sigc++.h>

#include <vector>

#include "lib/screens/markdown_editor/buffer_text_controller.h"

namespace corvelo {

class FieldNotices {
 public:
  // Takes the place of what the accessible `accessible` of `field` (GTK's) tells of the buffer.
  FieldNotices(AtkObject* accessible, GtkTextView* field, const BufferTextController& controller);
  ~FieldNotices();
  FieldNotices(const FieldNotices&) = delete;
  FieldNotices& operator=(const FieldNotices&) = delete;

 private:
  long textOffsetOf(GtkTextMark* mark) const;
  // Tells the caret's and the selection's moves since last told.
  void tellPlaces();

  AtkObject* accessible_;
  GtkTextView* field_;
  const BufferTextController& controller_;
  long caret_ = 0, bound_ = 0;  // as last told
  std::vector<sigc::connection> watches_;
};

}  // namespace corvelo
