#pragma once
// The editor field's text and selection as the editor's behaviour sees them. The view's
// field implements it over its text buffer; tests use MemoryTextController. The text is read
// only when it is needed (a save, a copy, an export), never per keystroke.

#include <string>

#include "lib/screens/markdown_editor/markdown_format.h"

namespace corvelo {

class TextController {
 public:
  virtual ~TextController() = default;
  virtual std::string text() const = 0;
  virtual TextSelection selection() const = 0;
  // Sets both without reporting a change of the content (the caller decides whether the
  // change is the user's).
  virtual void setTextAndSelection(const std::string& text, TextSelection selection) = 0;
};

class MemoryTextController : public TextController {
 public:
  std::string text() const override { return text_; }
  TextSelection selection() const override { return selection_; }
  void setTextAndSelection(const std::string& text, TextSelection selection) override {
    text_ = text;
    selection_ = selection;
  }

 private:
  std::string text_;
  TextSelection selection_;
};

}  // namespace corvelo
