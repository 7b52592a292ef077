#include "lib/screens/ai_chat/message_list.h"

#include <algorithm>

#include "lib/markdown_renderer/markdown_view.h"
#include "lib/screens/ai_chat/message_segments.h"
#include "lib/ui/container_children.h"
#include "lib/ui/control_names.h"
#include "lib/ui/icon_button.h"

namespace corvelo {
namespace {

constexpr int kInset = 16;  // around the list
constexpr int kActionsHeight = 28;
constexpr int kFallbackWidth = 600;

// Puts `next` at `position` of the box in place of `old`, which goes.
void swapIn(Gtk::Box& box, Gtk::Widget* old, Gtk::Widget& next, int position) {
  box.pack_start(next, false, false);
  box.reorder_child(next, position);
  next.show();
  box.remove(*old);
  delete old;
}

}  // namespace

// One built message: avatar and author, the "Typing..." chip, the rendered text, the thin
// bar under a streaming answer, and the copy and delete actions shown on hover.
struct MessageList::Row {
  Gtk::EventBox hover;
  Gtk::Box body{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Box header{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::EventBox avatarFrame;
  Gtk::Image avatar;
  Gtk::Label author;
  Gtk::Box typing{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Spinner spinner;
  Gtk::Label typingText;
  // One per segment of the text: rendered while near the view, else only its height.
  struct Segment {
    std::string text;
    markdown::MarkdownView* view = nullptr;  // in content, or
    Gtk::Box* placeholder = nullptr;         // in its place
    Gtk::Widget* widget() const {
      return view ? static_cast<Gtk::Widget*>(view) : static_cast<Gtk::Widget*>(placeholder);
    }
  };
  Gtk::Box content{Gtk::ORIENTATION_VERTICAL, 0};
  std::vector<Segment> segments;
  Gtk::Box streamBar;
  Gtk::Box actions{Gtk::ORIENTATION_HORIZONTAL, 4};
  ui::IconButton copy{"edit-copy-symbolic"};
  ui::IconButton remove{"user-trash-symbolic"};
  std::string role;
  std::string text;
  bool streaming = false;
};

MessageList::MessageList(Actions actions) : actions_(std::move(actions)) {
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  set_name("aichat.message_list");
  column_.set_border_width(kInset);
  column_.set_name("aichat.messages");
  add(column_);
  auto adjustment = get_vadjustment();
  adjustment->signal_changed().connect(sigc::mem_fun(*this, &MessageList::onAdjustmentChanged));
  adjustment->signal_value_changed().connect(sigc::mem_fun(*this, &MessageList::onValueChanged));
  signal_size_allocate().connect([this](Gtk::Allocation&) {
    if (contentWidth() != lastWidth_) scheduleUpdate();
  });
}

MessageList::~MessageList() {
  pendingUpdate_.disconnect();
  clear();
}

void MessageList::setTexts(Texts texts) {
  texts_ = std::move(texts);
  for (auto& slot : slots_)
    if (slot.row) {
      slot.row->copy.setTooltipText(texts_.copy);
      slot.row->remove.setTooltipText(texts_.remove);
      slot.row->typingText.set_text(texts_.typing);
    }
}

std::string MessageList::typingTextAt(size_t index) const {
  if (index >= slots_.size() || !slots_[index].row) return "";
  const Row& row = *slots_[index].row;
  return row.typing.get_visible() ? std::string(row.typingText.get_text()) : "";
}

int MessageList::contentWidth() const {
  const int width = get_allocated_width() - 2 * kInset;
  return width > 2 * kInset ? width : kFallbackWidth;
}

size_t MessageList::builtRows() const {
  return static_cast<size_t>(
      std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.row != nullptr; }));
}

size_t MessageList::renderedSegments() const {
  size_t count = 0;
  for (const auto& slot : slots_)
    if (slot.row)
      for (const auto& segment : slot.row->segments) count += segment.view ? 1 : 0;
  return count;
}

void MessageList::clear() {
  for (auto& slot : slots_) slot.row.reset();
  slots_.clear();
  ui::deleteChildren(column_);
  hovered_ = SIZE_MAX;
}

int MessageList::estimateHeight(const Item& item, int width) const {
  // About 8 pixels a character and 20 a line, each paragraph at least one line; the header,
  // the margins of the text and the actions' space come on top.
  const size_t perLine = static_cast<size_t>(std::max(20, width / 8));
  size_t lines = 0, run = 0;
  for (char c : item.content) {
    if (c == '\n') {
      lines += run / perLine + 1;
      run = 0;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++run;
    }
  }
  lines += run / perLine + 1;
  return 24 + 4 + 16 + static_cast<int>(lines) * 20 + kActionsHeight;
}

void MessageList::addSlot(const Item& item, int width) {
  Slot slot;
  slot.box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  slot.height = estimateHeight(item, width);
  slot.box->set_size_request(-1, slot.height);
  column_.pack_start(*slot.box, false, false);
  slot.box->show();
  slots_.push_back(std::move(slot));
}

void MessageList::setItems(const void* conversation, size_t count, ItemAt itemAt, bool busy) {
  const int width = contentWidth();
  itemAt_ = std::move(itemAt);
  const bool busyChanged = busy != busy_;
  busy_ = busy;
  if (conversation != conversation_ || count < slots_.size()) {
    // Another conversation, or messages taken out: the slots' items no longer line up.
    const bool same = conversation == conversation_;
    conversation_ = conversation;
    clear();
    if (!same) stickToEnd_ = true;
  }
  const size_t kept = slots_.size();
  for (size_t i = 0; i < kept; ++i) {
    auto& slot = slots_[i];
    // Only the built rows and the last message (the one an answer grows) can have changed.
    if (slot.row) {
      fill(*slot.row, itemAt_(i));
      if (busyChanged) updateActions(i);
    } else if (i + 1 == kept) {
      slot.height = estimateHeight(itemAt_(i), width);
      slot.measured = false;
      slot.box->set_size_request(-1, slot.height);
    }
  }
  for (size_t i = kept; i < count; ++i) addSlot(itemAt_(i), width);
  scheduleUpdate();
}

void MessageList::scrollToEnd() {
  stickToEnd_ = true;
  auto adjustment = get_vadjustment();
  adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
  scheduleUpdate();
}

void MessageList::scheduleUpdate() {
  if (pendingUpdate_.connected()) return;
  // Ahead of drawing, so the rows of the view are there in the frame that shows them.
  pendingUpdate_ = Glib::signal_idle().connect(
      [this] {
        updateVisible();
        return false;
      },
      Glib::PRIORITY_HIGH_IDLE);
}

void MessageList::updateVisible() {
  const int width = contentWidth();
  if (width != lastWidth_) {
    // Heights measured at another width no longer hold.
    for (auto& slot : slots_) {
      if (slot.row || !slot.measured) continue;
      slot.measured = false;
      slot.height = estimateHeight(itemAt_(static_cast<size_t>(&slot - slots_.data())), width);
      slot.box->set_size_request(-1, slot.height);
    }
    lastWidth_ = width;
  }
  auto adjustment = get_vadjustment();
  double page = adjustment->get_page_size();
  if (page < 1) page = get_allocated_height() > 1 ? get_allocated_height() : 800;
  double total = 2 * kInset;
  for (const auto& slot : slots_) total += slot.height;
  double top = stickToEnd_ ? std::max(0.0, total - page) : adjustment->get_value();
  const double nearFrom = top - page, nearTo = top + 2 * page;
  const double farFrom = top - 3 * page, farTo = top + 4 * page;
  double y = kInset;
  for (size_t i = 0; i < slots_.size(); ++i) {
    auto& slot = slots_[i];
    // A built row keeps growing while its answer streams: its allocation is what counts.
    if (slot.row && slot.box->get_allocated_height() > 1)
      slot.height = slot.box->get_allocated_height();
    const double from = y, to = y + slot.height;
    y = to;
    if (!slot.row && to >= nearFrom && from <= nearTo) {
      build(i, width, top);
      y = from + slot.height;  // as built
    } else if (slot.row && (to < farFrom || from > farTo) && i != hovered_) {
      unbuild(i);
    } else if (slot.row) {
      updateSegments(*slot.row, nearFrom, nearTo, farFrom, farTo);
    }
  }
}

void MessageList::updateSegments(Row& row, double nearFrom, double nearTo, double farFrom,
                                 double farTo) {
  for (size_t k = 0; k < row.segments.size(); ++k) {
    auto& segment = row.segments[k];
    Gtk::Widget* widget = segment.widget();
    int x = 0, y = 0;
    const int height = widget->get_allocated_height();
    if (height <= 1 || !widget->translate_coordinates(column_, 0, 0, x, y)) continue;
    const double from = y, to = y + height;
    if (segment.view && (to < farFrom || from > farTo)) {
      // Far away: only its height stays.
      auto* placeholder = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
      placeholder->set_size_request(-1, height);
      swapIn(row.content, segment.view, *placeholder, static_cast<int>(k));
      segment.view = nullptr;
      segment.placeholder = placeholder;
    } else if (segment.placeholder && to >= nearFrom && from <= nearTo) {
      auto* view = Gtk::make_managed<markdown::MarkdownView>();
      view->setMarkdown(segment.text);
      swapIn(row.content, segment.placeholder, *view, static_cast<int>(k));
      segment.placeholder = nullptr;
      segment.view = view;
    }
  }
}

void MessageList::build(size_t index, int width, double viewTop) {
  auto& slot = slots_[index];
  auto row = std::make_unique<Row>();
  Row& r = *row;
  r.hover.get_style_context()->add_class("aichat-message");
  r.hover.set_name("aichat.message");
  r.avatar.set_pixel_size(16);
  r.avatarFrame.add(r.avatar);
  r.avatarFrame.set_size_request(24, 24);
  r.avatarFrame.set_valign(Gtk::ALIGN_START);
  r.author.get_style_context()->add_class("aichat-author");
  r.typing.get_style_context()->add_class("aichat-typing");
  r.typing.pack_start(r.spinner, false, false);
  r.typing.pack_start(r.typingText, false, false);
  r.header.pack_start(r.avatarFrame, false, false);
  r.header.pack_start(r.author, false, false);
  r.header.pack_start(r.typing, false, false);
  r.streamBar.get_style_context()->add_class("aichat-stream-bar");
  r.streamBar.set_size_request(100, 2);
  r.streamBar.set_halign(Gtk::ALIGN_START);
  r.streamBar.set_margin_start(32);
  r.copy.setName("aichat.message.copy");
  r.remove.setName("aichat.message.delete");
  r.remove.get_style_context()->add_class("aichat-delete");
  r.copy.setTooltipText(texts_.copy);
  r.remove.setTooltipText(texts_.remove);
  r.typingText.set_text(texts_.typing);
  r.typingText.set_name("aichat.message.typing");
  r.copy.signal_clicked().connect([this, &r] {
    if (actions_.copy) actions_.copy(r.text);
  });
  r.remove.signal_clicked().connect([this, index] {
    if (actions_.remove) actions_.remove(index);
  });
  r.actions.set_size_request(-1, kActionsHeight);
  r.actions.set_margin_start(32);
  r.actions.pack_start(r.copy, false, false);
  r.actions.pack_start(r.remove, false, false);
  r.content.set_margin_start(32);
  r.body.pack_start(r.header, false, false);
  r.body.pack_start(r.content, false, false);
  r.body.pack_start(r.streamBar, false, false);
  r.body.pack_start(r.actions, false, false);
  r.hover.add(r.body);
  r.hover.add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
  r.hover.signal_enter_notify_event().connect([this, index](GdkEventCrossing*) {
    const size_t before = hovered_;
    hovered_ = index;
    if (before < slots_.size()) updateActions(before);
    updateActions(index);
    return false;
  });
  r.hover.signal_leave_notify_event().connect([this, index](GdkEventCrossing* event) {
    if (event->detail == GDK_NOTIFY_INFERIOR) return false;  // into a child of the row
    if (hovered_ == index) hovered_ = SIZE_MAX;
    updateActions(index);
    return false;
  });
  slot.box->pack_start(r.hover, true, true);
  r.hover.show_all();
  slot.row = std::move(row);
  fill(r, itemAt_(index));
  updateActions(index);
  slot.box->set_size_request(-1, -1);
  int minimum = 0, natural = 0;
  r.hover.get_preferred_height_for_width(width, minimum, natural);
  // A row above the view that turns out taller or shorter than its estimate would push the
  // messages on screen; the view scrolls by the difference instead.
  double slotTop = kInset;
  for (size_t i = 0; i < index; ++i) slotTop += slots_[i].height;
  if (!stickToEnd_ && slotTop + slot.height <= viewTop) anchorDelta_ += natural - slot.height;
  slot.height = natural;
  slot.measured = true;
}

void MessageList::unbuild(size_t index) {
  auto& slot = slots_[index];
  const int height = slot.box->get_allocated_height();
  if (height > 1) slot.height = height;
  slot.measured = true;
  slot.box->set_size_request(-1, slot.height);
  slot.row.reset();
}

void MessageList::fill(Row& row, const Item& item) {
  if (row.role != item.role) {
    row.role = item.role;
    const bool user = item.role == "user";
    row.avatar.set_from_icon_name(user ? "avatar-default-symbolic" : "computer-symbolic",
                                  Gtk::ICON_SIZE_BUTTON);
    auto style = row.avatarFrame.get_style_context();
    style->remove_class(user ? "aichat-avatar-ai" : "aichat-avatar-user");
    style->add_class(user ? "aichat-avatar-user" : "aichat-avatar-ai");
  }
  if (row.author.get_text() != item.author) row.author.set_text(item.author);
  if (row.text != item.content) {
    // While an answer streams only its last segment changes: the cuts before it stay where
    // they are, and the text is cut again only from where that segment starts (not the whole
    // answer at every piece).
    const bool grew = !row.segments.empty() && item.content.size() > row.text.size() &&
                      item.content.compare(0, row.text.size(), row.text) == 0;
    const size_t kept = grew ? row.segments.size() - 1 : 0;
    size_t keptBytes = 0;
    for (size_t i = 0; i < kept; ++i) keptBytes += row.segments[i].text.size();
    row.text = item.content;
    // The segments from the first one that can have changed on.
    const auto parts = messageSegments(std::string_view(row.text).substr(keptBytes));
    while (row.segments.size() > kept + parts.size()) {
      Gtk::Widget* gone = row.segments.back().widget();
      row.segments.pop_back();
      row.content.remove(*gone);
      delete gone;
    }
    for (size_t i = kept; i < kept + parts.size(); ++i) {
      const std::string_view part = parts[i - kept];
      if (i == row.segments.size()) {
        row.segments.push_back({std::string(part)});
        row.segments.back().view = Gtk::make_managed<markdown::MarkdownView>();
        row.content.pack_start(*row.segments.back().view, false, false);
        row.segments.back().view->show();
        row.segments.back().view->setMarkdown(row.segments.back().text);
        continue;
      }
      auto& segment = row.segments[i];
      if (segment.text == part) continue;
      segment.text = part;
      if (segment.view) segment.view->setMarkdown(segment.text);  // a placeholder renders it later
    }
  }
  row.streaming = item.typing;
  row.typing.set_visible(item.typing);
  row.streamBar.set_visible(item.typing);
  if (item.typing)
    row.spinner.start();
  else
    row.spinner.stop();
}

void MessageList::updateActions(size_t index) {
  if (index >= slots_.size() || !slots_[index].row) return;
  Row& row = *slots_[index].row;
  const bool hovered = hovered_ == index;
  // Not hovered: the empty space. Hovered: copy and delete, unless an answer streams; then
  // neither the space nor the actions.
  row.actions.set_visible(!hovered || !busy_);
  row.copy.set_visible(hovered && !busy_);
  row.remove.set_visible(hovered && !busy_);
}

void MessageList::onAdjustmentChanged() {
  auto adjustment = get_vadjustment();
  if (stickToEnd_) {
    adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
  } else if (anchorDelta_ != 0) {
    adjustment->set_value(adjustment->get_value() + anchorDelta_);
  }
  anchorDelta_ = 0;
  scheduleUpdate();
}

void MessageList::onValueChanged() {
  auto adjustment = get_vadjustment();
  // Scrolling away from the end lets go of it; coming back to it holds it again.
  stickToEnd_ =
      adjustment->get_value() + adjustment->get_page_size() >= adjustment->get_upper() - 2;
  scheduleUpdate();
}

}  // namespace corvelo
