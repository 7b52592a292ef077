#pragma once
// Text selection across every text block of one document: a drag that starts in one block
// and ends in another selects the blocks between them whole.

#include <gtkmm.h>

#include <string>
#include <vector>

namespace corvelo::markdown {

class RichTextView;

class SelectionGroup {
 public:
  // Views join in document order (the order they are built in).
  void add(RichTextView* view);
  void remove(RichTextView* view);

  void begin(RichTextView* view, size_t index);
  // Extends the selection from where it began to the point (root window coordinates).
  void extendTo(double rootX, double rootY);
  void selectAll();
  void clear();
  bool hasSelection() const;
  // Selected text of every block, blocks joined by line breaks.
  std::string selectedText() const;
  void copy() const;

 private:
  int indexOf(const RichTextView* view) const;
  void select(int fromView, size_t fromIndex, int toView, size_t toIndex);

  std::vector<RichTextView*> views_;
  int anchorView_ = -1;
  size_t anchorIndex_ = 0;
};

}  // namespace corvelo::markdown
