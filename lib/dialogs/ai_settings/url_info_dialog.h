#pragma once
// The base-URL examples: the example address of the selected provider type, which a button
// copies into the model dialog's base-URL field. A click outside closes it.

#include <gtkmm.h>

#include "lib/core/async/task.h"
#include "lib/models/ai_model.h"
#include "lib/ui/modal_dialog.h"

namespace corvelo {

class UrlInfoDialog : public ui::ModalDialog {
 public:
  static constexpr int kUseExample = 1;
  UrlInfoDialog(Gtk::Window* parent, ModelType type);

 private:
  Gtk::Label text_;
  Gtk::Box exampleRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label example_;
};

// True when the user chose to use the example.
Task<bool> runUrlInfoDialog(Gtk::Window* parent, ModelType type);

}  // namespace corvelo
