#pragma once
// Text selection across every text of one document: a drag that starts in one text and ends
// in another selects the texts between them whole.

#include <gtkmm.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvelo::markdown {

// One run of selectable text as the group sees it.
class SelectableText {
 public:
  virtual ~SelectableText() = default;
  virtual const std::string& text() const = 0;
  virtual std::pair<size_t, size_t> selection() const = 0;
  virtual void setSelection(size_t start, size_t end) = 0;
  // The selected part, formulas given as their source.
  virtual std::string selectedText() const = 0;
  // The top left corner in root window coordinates; false while not on screen.
  virtual bool screenOrigin(double& x, double& y) const = 0;
  virtual double screenHeight() const = 0;
  // Byte index of the character at a point relative to the top left corner.
  virtual size_t indexAt(double x, double y) = 0;
};

class SelectionGroup {
 public:
  // Texts join in document order (the order they are built in).
  void add(SelectableText* text);
  void remove(SelectableText* text);

  void begin(SelectableText* text, size_t index);
  // Extends the selection from where it began to the point (root window coordinates).
  void extendTo(double rootX, double rootY);
  void selectAll();
  // Where the texts are a part of a larger document: after a select-all, a copy asks this to
  // copy the whole document, most of which has no texts built.
  void setCopyWhole(std::function<void()> copyWhole) { copyWhole_ = std::move(copyWhole); }
  // Where the texts are a part of a larger document: told when a select-all selects the whole
  // document (true) and when a click drops that (false), so that its other parts follow.
  void setOnWholeSelected(std::function<void(bool whole)> changed) {
    wholeChanged_ = std::move(changed);
  }
  void clear();
  bool hasSelection() const;
  // Selected text of every text, texts joined by line breaks.
  std::string selectedText() const;
  void copy() const;

 private:
  int indexOf(const SelectableText* text) const;
  void select(int fromText, size_t fromIndex, int toText, size_t toIndex);
  // Squeezes out the places of texts that left.
  void compact();

  // A text that leaves leaves a hole (null) behind, so thousands leaving at once (a document
  // dropped) cost no more than their number; holes are squeezed out once they are many.
  std::vector<SelectableText*> texts_;
  std::unordered_map<const SelectableText*, size_t> places_;
  size_t holes_ = 0;
  int anchorText_ = -1;
  size_t anchorIndex_ = 0;
  // The range last selected, so a new selection only touches what it changes.
  int selectedFrom_ = -1, selectedTo_ = -1;
  std::function<void()> copyWhole_;
  std::function<void(bool)> wholeChanged_;
  bool wholeSelected_ = false;
};

}  // namespace corvelo::markdown
