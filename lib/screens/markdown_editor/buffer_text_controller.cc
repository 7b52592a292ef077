#include "lib/screens/markdown_editor/buffer_text_controller.h"

#include <algorithm>

#include "lib/screens/markdown_editor/document_text.h"

namespace corvelo {

BufferTextController::BufferTextController(Glib::RefPtr<Gtk::TextBuffer> buffer)
    : buffer_(std::move(buffer)) {}

std::string BufferTextController::text() const {
  return buffer_->get_text(true);
}

TextSelection BufferTextController::selection() const {
  Gtk::TextIter start, end;
  buffer_->get_selection_bounds(start, end);
  return {start.get_offset(), end.get_offset()};
}

void BufferTextController::setTextAndSelection(const std::string& text, TextSelection selection) {
  setting_ = true;
  const std::string old = buffer_->get_text(true);
  // The common beginning and end (whole code points) stay; only what lies between is replaced.
  size_t head = 0;
  const size_t shorter = std::min(old.size(), text.size());
  while (head < shorter && old[head] == text[head]) ++head;
  while (head > 0 && (static_cast<unsigned char>(text[head]) & 0xC0) == 0x80) --head;
  size_t tail = 0;
  while (tail < shorter - head && old[old.size() - 1 - tail] == text[text.size() - 1 - tail]) ++tail;
  while (tail > 0 && (static_cast<unsigned char>(text[text.size() - tail]) & 0xC0) == 0x80) --tail;
  const int from = static_cast<int>(codePointCount(std::string_view(old).substr(0, head)));
  const int to = from + static_cast<int>(codePointCount(
                            std::string_view(old).substr(head, old.size() - tail - head)));
  if (from != to) buffer_->erase(buffer_->get_iter_at_offset(from), buffer_->get_iter_at_offset(to));
  const std::string middle = text.substr(head, text.size() - tail - head);
  if (!middle.empty()) buffer_->insert(buffer_->get_iter_at_offset(from), middle);
  const int length = buffer_->get_char_count();
  auto clampOffset = [length](long offset) {
    return static_cast<int>(std::clamp<long>(offset, 0, length));
  };
  buffer_->select_range(buffer_->get_iter_at_offset(clampOffset(selection.start)),
                        buffer_->get_iter_at_offset(clampOffset(selection.end)));
  setting_ = false;
}

}  // namespace corvelo
