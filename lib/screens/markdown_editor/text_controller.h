#pragma once
// The editor field's text and selection as the editor's behaviour sees them. The view's
// field implements it over its text buffer; tests use MemoryTextController. The text is read
// only when it is needed (a save, a copy, an export), never per keystroke; a save takes a
// snapshot, which copies no text.

#include <memory>
#include <string>
#include <string_view>

#include "lib/screens/markdown_editor/markdown_format.h"
#include "lib/screens/markdown_editor/chunked_text.h"

namespace corvelo {

class TextController {
 public:
  virtual ~TextController() = default;
  virtual std::string text() const = 0;
  // The text as it is now, sharing its bytes.
  virtual ChunkedText snapshot() const = 0;
  // In code points.
  virtual long length() const = 0;
  virtual TextSelection selection() const = 0;
  // Sets both without reporting a change of the content (the caller decides whether the
  // change is the user's).
  virtual void setTextAndSelection(std::shared_ptr<const std::string> text,
                                   TextSelection selection) = 0;
  void setTextAndSelection(const std::string& text, TextSelection selection) {
    setTextAndSelection(std::make_shared<const std::string>(text), selection);
  }
  // Puts `with` at code point `at` (held at the end), as the user's typing would.
  virtual void insert(long at, std::string_view with) = 0;
  virtual void select(TextSelection selection) = 0;
};

class MemoryTextController : public TextController {
 public:
  using TextController::setTextAndSelection;
  std::string text() const override { return text_.str(); }
  ChunkedText snapshot() const override { return text_; }
  long length() const override { return static_cast<long>(text_.codePoints()); }
  TextSelection selection() const override { return selection_; }
  void setTextAndSelection(std::shared_ptr<const std::string> text,
                           TextSelection selection) override {
    text_ = ChunkedText(std::move(text));
    selection_ = selection;
  }
  void insert(long at, std::string_view with) override {
    text_.replace(static_cast<size_t>(at), static_cast<size_t>(at), with);
  }
  void select(TextSelection selection) override { selection_ = selection; }

 private:
  ChunkedText text_;
  TextSelection selection_;
};

}  // namespace corvelo
