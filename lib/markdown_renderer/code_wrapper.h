#pragma once
// The frame around a code block: a header with the language and a button that copies the
// code, and the code below. Dark and light looks follow the theme when it is built.

#include <gtkmm.h>

#include <string>

#include "lib/markdown_renderer/markdown_config.h"

namespace corvelo::markdown {

class CodeWrapper : public Gtk::Box {
 public:
  CodeWrapper(Gtk::Widget* child, std::string text, std::string language);
  Gtk::Button& copyButton() { return copy_; }
  Gtk::Widget* codeView() { return child_; }
  // The code grew (an answer still streaming): the button copies the new text.
  void setCode(std::string text, const std::string& language);

 private:
  std::string text_;
  Gtk::Widget* child_;
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Label label_;
  Gtk::Button copy_;
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL};
};

// The `wrapper` every user of the renderer gives its PreConfig.
CodeWrapperFunction codeWrapper();

// A config holding only a PreConfig whose code blocks are framed by CodeWrapper.
std::shared_ptr<const MarkdownConfig> framedCodeConfig(
    std::vector<std::shared_ptr<const WidgetConfig>> more = {});

}  // namespace corvelo::markdown
