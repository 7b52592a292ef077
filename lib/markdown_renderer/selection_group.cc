/*
 * Keeps the group's texts in document order in a vector, with a map from each text to its place,
 * and drives all their selections from one anchor: begin() sets it, extendTo() finds the text and
 * index under the pointer, and select() sets every text between anchor and point. A text that
 * leaves becomes a null hole so other places stay valid; compact() squeezes the holes out and
 * remaps the anchor and the last selected range. A select-all can stand for a larger document
 * through the two callbacks, which copy() and clear() then consult.
 */
#include "lib/markdown_renderer/selection_group.h"

#include <algorithm>

namespace corvelo::markdown {

void SelectionGroup::add(SelectableText* text) {
  places_[text] = texts_.size();
  texts_.push_back(text);
}

// Unknown texts are ignored. Trailing holes are popped at once and taken off the count, so the
// last entry is never null; the anchor is dropped if it was this text, and the selected range is
// clamped to the shorter vector or dropped once it is empty.
void SelectionGroup::remove(SelectableText* text) {
  auto found = places_.find(text);
  if (found == places_.end()) return;
  const size_t at = found->second;
  places_.erase(found);
  texts_[at] = nullptr;
  ++holes_;
  while (!texts_.empty() && !texts_.back()) {
    texts_.pop_back();
    --holes_;
  }
  if (anchorText_ == static_cast<int>(at)) anchorText_ = -1;
  if (selectedTo_ >= static_cast<int>(texts_.size())) selectedTo_ = static_cast<int>(texts_.size()) - 1;
  if (selectedTo_ < selectedFrom_) selectedFrom_ = selectedTo_ = -1;
  // Squeezing waits for more than 64 holes and more than half the vector, so its linear cost is
  // spread over many removals.
  if (holes_ > 64 && holes_ > texts_.size() / 2) compact();
}

void SelectionGroup::compact() {
  std::vector<int> newIndex(texts_.size(), -1);
  size_t kept = 0;
  for (size_t i = 0; i < texts_.size(); ++i) {
    if (!texts_[i]) continue;
    newIndex[i] = static_cast<int>(kept);
    places_[texts_[i]] = kept;
    texts_[kept++] = texts_[i];
  }
  // An index that pointed at a hole moves to the next text that stayed.
  auto moved = [&](int index, bool forward) {
    if (index < 0) return -1;
    for (int i = index; i >= 0 && i < static_cast<int>(newIndex.size()); i += forward ? 1 : -1)
      if (newIndex[i] >= 0) return newIndex[i];
    return -1;
  };
  // From moves forward and to moves backward, so the range shrinks onto texts that stayed: texts
  // [A, hole, B, C] with from = to = 1 give from 1 (B) and to 0 (A), and that empty range is
  // dropped.
  anchorText_ = anchorText_ >= 0 && newIndex[anchorText_] >= 0 ? newIndex[anchorText_] : -1;
  selectedFrom_ = moved(selectedFrom_, true);
  selectedTo_ = moved(selectedTo_, false);
  if (selectedFrom_ < 0 || selectedTo_ < selectedFrom_) selectedFrom_ = selectedTo_ = -1;
  texts_.resize(kept);
  holes_ = 0;
}

int SelectionGroup::indexOf(const SelectableText* text) const {
  auto found = places_.find(text);
  return found == places_.end() ? -1 : static_cast<int>(found->second);
}

void SelectionGroup::begin(SelectableText* text, size_t index) {
  clear();
  anchorText_ = indexOf(text);
  anchorIndex_ = index;
}

// Keeps the last text whose top is at or above the point: tops 0, 100 and 200 with the point at y
// 150 stop at the third and choose the second. Texts off screen are skipped, and a point lower
// than a text's height maps to its end. When no text on screen starts at or above the point, the
// selection runs to the start of the first text.
void SelectionGroup::extendTo(double rootX, double rootY) {
  if (anchorText_ < 0) return;
  // The last text that starts above the point; the point's index inside it.
  int target = -1;
  size_t index = 0;
  for (int i = 0; i < static_cast<int>(texts_.size()); ++i) {
    SelectableText* text = texts_[i];
    if (!text) continue;
    double ox = 0, oy = 0;
    if (!text->screenOrigin(ox, oy)) continue;
    if (oy > rootY) {
      if (target >= 0) break;
      continue;
    }
    target = i;
    const double x = rootX - ox, y = rootY - oy;
    index = y > text->screenHeight() ? text->text().size() : text->indexAt(x, y);
  }
  if (target < 0) {
    target = 0;
    index = 0;
  }
  select(anchorText_, anchorIndex_, target, index);
}

// The ends are ordered first, so a drag upward works as one downward. Texts in the old range but
// outside the new one are cleared, and each text in the new range is selected whole except at the
// two ends.
void SelectionGroup::select(int fromText, size_t fromIndex, int toText, size_t toIndex) {
  if (fromText > toText || (fromText == toText && fromIndex > toIndex)) {
    std::swap(fromText, toText);
    std::swap(fromIndex, toIndex);
  }
  // Only the texts of the old and the new range can change.
  if (selectedFrom_ >= 0)
    for (int i = selectedFrom_; i <= selectedTo_ && i < static_cast<int>(texts_.size()); ++i)
      if ((i < fromText || i > toText) && texts_[i]) texts_[i]->setSelection(0, 0);
  for (int i = fromText; i <= toText; ++i) {
    SelectableText* text = texts_[i];
    if (!text) continue;
    const size_t start = i == fromText ? fromIndex : 0;
    const size_t end = i == toText ? toIndex : text->text().size();
    text->setSelection(start, end);
  }
  selectedFrom_ = fromText;
  selectedTo_ = toText;
}

void SelectionGroup::selectAll() {
  // The selection counts as whole only when a callback is set to act on it.
  wholeSelected_ = copyWhole_ || wholeChanged_;
  // The last text is never a hole.
  if (!texts_.empty()) select(0, 0, static_cast<int>(texts_.size()) - 1, texts_.back()->text().size());
  if (wholeChanged_) wholeChanged_(true);
}

void SelectionGroup::clear() {
  const bool wasWhole = wholeSelected_;
  wholeSelected_ = false;
  if (selectedFrom_ >= 0)
    for (int i = selectedFrom_; i <= selectedTo_ && i < static_cast<int>(texts_.size()); ++i)
      if (texts_[i]) texts_[i]->setSelection(0, 0);
  selectedFrom_ = selectedTo_ = -1;
  if (wasWhole && wholeChanged_) wholeChanged_(false);
}

bool SelectionGroup::hasSelection() const {
  if (selectedFrom_ < 0) return false;
  for (int i = selectedFrom_; i <= selectedTo_ && i < static_cast<int>(texts_.size()); ++i)
    if (texts_[i] && texts_[i]->selection().first != texts_[i]->selection().second) return true;
  return false;
}

std::string SelectionGroup::selectedText() const {
  std::string out;
  if (selectedFrom_ < 0) return out;
  bool first = true;
  for (int i = selectedFrom_; i <= selectedTo_ && i < static_cast<int>(texts_.size()); ++i) {
    const SelectableText* text = texts_[i];
    if (!text || text->selection().first == text->selection().second) continue;
    if (!first) out += '\n';
    out += text->selectedText();
    first = false;
  }
  return out;
}

void SelectionGroup::copy() const {
  // After a select-all the whole-document callback does the copying; otherwise an empty selection
  // leaves the clipboard untouched.
  if (wholeSelected_ && copyWhole_) {
    copyWhole_();
    return;
  }
  const std::string text = selectedText();
  if (!text.empty()) Gtk::Clipboard::get()->set_text(text);
}

}  // namespace corvelo::markdown
