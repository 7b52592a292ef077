#include "lib/markdown_renderer/selection_group.h"

#include <algorithm>

#include "lib/markdown_renderer/rich_text_view.h"

namespace corvelo::markdown {

void SelectionGroup::add(RichTextView* view) { views_.push_back(view); }

void SelectionGroup::remove(RichTextView* view) {
  const int at = indexOf(view);
  if (at < 0) return;
  views_.erase(views_.begin() + at);
  if (anchorView_ == at) anchorView_ = -1;
  else if (anchorView_ > at) --anchorView_;
}

int SelectionGroup::indexOf(const RichTextView* view) const {
  auto found = std::find(views_.begin(), views_.end(), view);
  return found == views_.end() ? -1 : static_cast<int>(found - views_.begin());
}

void SelectionGroup::begin(RichTextView* view, size_t index) {
  clear();
  anchorView_ = indexOf(view);
  anchorIndex_ = index;
}

void SelectionGroup::extendTo(double rootX, double rootY) {
  if (anchorView_ < 0) return;
  // The last view that starts above the point; the point's index inside it.
  int target = -1;
  size_t index = 0;
  for (int i = 0; i < static_cast<int>(views_.size()); ++i) {
    RichTextView* view = views_[i];
    auto window = view->get_window();
    if (!window || !view->get_mapped()) continue;
    int ox = 0, oy = 0;
    window->get_origin(ox, oy);
    if (oy > rootY) {
      if (target >= 0) break;
      continue;
    }
    target = i;
    const double x = rootX - ox, y = rootY - oy;
    index = y > view->get_allocated_height() ? view->text().size() : view->indexAt(x, y);
  }
  if (target < 0) {
    target = 0;
    index = 0;
  }
  select(anchorView_, anchorIndex_, target, index);
}

void SelectionGroup::select(int fromView, size_t fromIndex, int toView, size_t toIndex) {
  if (fromView > toView || (fromView == toView && fromIndex > toIndex)) {
    std::swap(fromView, toView);
    std::swap(fromIndex, toIndex);
  }
  for (int i = 0; i < static_cast<int>(views_.size()); ++i) {
    RichTextView* view = views_[i];
    if (i < fromView || i > toView) view->setSelection(0, 0);
    else {
      const size_t start = i == fromView ? fromIndex : 0;
      const size_t end = i == toView ? toIndex : view->text().size();
      view->setSelection(start, end);
    }
  }
}

void SelectionGroup::selectAll() {
  if (views_.empty()) return;
  select(0, 0, static_cast<int>(views_.size()) - 1, views_.back()->text().size());
}

void SelectionGroup::clear() {
  for (RichTextView* view : views_) view->setSelection(0, 0);
}

bool SelectionGroup::hasSelection() const {
  return std::any_of(views_.begin(), views_.end(), [](const RichTextView* v) {
    return v->selection().first != v->selection().second;
  });
}

std::string SelectionGroup::selectedText() const {
  std::string out;
  bool first = true;
  for (const RichTextView* view : views_) {
    if (view->selection().first == view->selection().second) continue;
    if (!first) out += '\n';
    out += view->selectedText();
    first = false;
  }
  return out;
}

void SelectionGroup::copy() const {
  const std::string text = selectedText();
  if (!text.empty()) Gtk::Clipboard::get()->set_text(text);
}

}  // namespace corvelo::markdown
