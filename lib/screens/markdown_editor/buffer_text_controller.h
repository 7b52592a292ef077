#pragma once
// The editor field's text controller over its Gtk::TextBuffer. Setting the text replaces only
// the part that differs, so the field keeps its scroll place, and reports no change of the
// content (the buffer's "changed" arrives while settingText() is true).

#include <gtkmm.h>

#include "lib/screens/markdown_editor/text_controller.h"

namespace corvelo {

class BufferTextController : public TextController {
 public:
  explicit BufferTextController(Glib::RefPtr<Gtk::TextBuffer> buffer);

  std::string text() const override;
  TextSelection selection() const override;
  void setTextAndSelection(const std::string& text, TextSelection selection) override;

  bool settingText() const { return setting_; }

 private:
  Glib::RefPtr<Gtk::TextBuffer> buffer_;
  bool setting_ = false;
};

}  // namespace corvelo
