#include "lib/screens/ai_chat/message_list.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "lib/markdown_renderer/markdown_view.h"
#include "lib/screens/ai_chat/message_segments.h"
#include "lib/ui/control_names.h"
#include "lib/ui/icon_button.h"

namespace corvelo {
namespace {

constexpr int kInset = 16;  // around the list
constexpr int kActionsHeight = 28;
constexpr int kFallbackWidth = 600;
// How long one update may build rows before it lets a frame be drawn.
constexpr gint64 kSliceMicroseconds = 8000;
constexpr int kContentIndent = 32;
constexpr int kBlockMargins = 16;  // 8 above and below a rendered block
// Of a long message, the segments rendered as soon as its row is built: those at the end by
// which it comes into view; the others wait until they come near.
constexpr size_t kSegmentsAtOnce = 2;

// The characters of UTF-8 text: its bytes less the continuation bytes (10xxxxxx), counted
// eight at a time.
size_t codePoints(std::string_view text) {
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  size_t continuations = 0, at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    // Bit 7 set and bit 6 clear: the shift brings each byte's bit 6 under its bit 7.
    continuations += static_cast<size_t>(std::popcount(word & ~(word << 1) & kHighBits));
  }
  for (; at < text.size(); ++at)
    continuations += (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80 ? 1 : 0;
  return text.size() - continuations;
}

// About 8 pixels a character and 20 a line, each paragraph at least one line. Line by line
// (the search for the break and the count of characters each run at the speed of memory):
// every message of a long conversation is estimated when it opens.
int textHeight(std::string_view text, int width) {
  const size_t perLine = static_cast<size_t>(std::max(20, width / 8));
  size_t lines = 0;
  for (std::string_view rest = text;;) {
    const size_t end = rest.find('\n');
    lines += codePoints(rest.substr(0, end)) / perLine + 1;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return static_cast<int>(lines) * 20;
}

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
  // It comes into view by its end (the list scrolls up, or sticks to its end).
  bool seenFromEnd = false;
};

MessageList::MessageList(Actions actions) : actions_(std::move(actions)) {
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  set_name("aichat.message_list");
  column_.set_border_width(kInset);
  column_.set_name("aichat.messages");
  column_.pack_start(topSpacer_, false, false);
  column_.pack_start(bottomSpacer_, false, false);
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
  continuation_.disconnect();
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
  return end_ - first_;
}

size_t MessageList::renderedSegments() const {
  size_t count = 0;
  for (size_t i = first_; i < end_; ++i)
    for (const auto& segment : slots_[i].row->segments) count += segment.view ? 1 : 0;
  return count;
}

bool MessageList::coversView() const {
  if (first_ == end_) return slots_.empty();
  // The rows' allocations are in the column's coordinates, as the adjustment's value is.
  const auto adjustment = get_vadjustment();
  const double top = adjustment->get_value();
  const double bottom = top + adjustment->get_page_size();
  const Gtk::Allocation runTop = slots_[first_].row->hover.get_allocation();
  const Gtk::Allocation runEnd = slots_[end_ - 1].row->hover.get_allocation();
  if (runTop.get_height() <= 1 || runEnd.get_height() <= 1) return false;  // not laid out yet
  return (first_ == 0 || runTop.get_y() <= top) &&
         (end_ == slots_.size() || runEnd.get_y() + runEnd.get_height() >= bottom);
}

void MessageList::clear() {
  for (size_t i = first_; i < end_; ++i) column_.remove(slots_[i].row->hover);
  slots_.clear();
  first_ = end_ = 0;
  hovered_ = SIZE_MAX;
  updateSpacers();
}

void MessageList::updateSpacers() {
  int above = 0, below = 0;
  for (size_t i = 0; i < first_; ++i) above += slots_[i].height;
  for (size_t i = end_; i < slots_.size(); ++i) below += slots_[i].height;
  // Set again only when it changed: each set has the column measured anew.
  int width = 0, height = 0;
  topSpacer_.get_size_request(width, height);
  if (height != above) topSpacer_.set_size_request(-1, above);
  bottomSpacer_.get_size_request(width, height);
  if (height != below) bottomSpacer_.set_size_request(-1, below);
}

int MessageList::estimateHeight(const Item& item, int width) const {
  // The header, the margins of the text and the actions' space come on top.
  return 24 + 4 + 16 + textHeight(item.content, width) + kActionsHeight;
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
  // Only the built rows and the last message (the one an answer grows) can have changed.
  for (size_t i = first_; i < end_; ++i) {
    fill(*slots_[i].row, itemAt_(i));
    if (busyChanged) updateActions(i);
  }
  if (kept > 0 && !slots_[kept - 1].row) {
    slots_[kept - 1].height = estimateHeight(itemAt_(kept - 1), width);
    slots_[kept - 1].measured = false;
  }
  slots_.reserve(count);
  for (size_t i = kept; i < count; ++i)
    slots_.push_back({nullptr, estimateHeight(itemAt_(i), width)});
  updateSpacers();
  scheduleUpdate();
}

void MessageList::scrollToEnd() {
  stickToEnd_ = true;
  auto adjustment = get_vadjustment();
  adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
  scheduleUpdate();
}

void MessageList::scheduleContinuation() {
  // Below the priority of drawing: the rows built so far are shown first.
  scheduleUpdateAt(continuation_, Glib::PRIORITY_DEFAULT_IDLE);
}

void MessageList::scheduleUpdate() {
  // Ahead of drawing, so the rows of the view are there in the frame that shows them.
  scheduleUpdateAt(pendingUpdate_, Glib::PRIORITY_HIGH_IDLE);
}

void MessageList::scheduleUpdateAt(sigc::connection& pending, int priority) {
  if (pending.connected()) return;
  pending = Glib::signal_idle().connect(
      [this] {
        updateVisible();
        return false;
      },
      priority);
}

void MessageList::updateVisible() {
  const gint64 deadline = g_get_monotonic_time() + kSliceMicroseconds;
  const int width = contentWidth();
  if (width != lastWidth_) {
    // Heights measured at another width no longer hold.
    for (size_t i = 0; i < slots_.size(); ++i) {
      auto& slot = slots_[i];
      if (slot.row || !slot.measured) continue;
      slot.measured = false;
      slot.height = estimateHeight(itemAt_(i), width);
    }
    lastWidth_ = width;
  }
  // A built row keeps growing while its answer streams: its allocation is what counts.
  for (size_t i = first_; i < end_; ++i) {
    const int allocated = slots_[i].row->hover.get_allocated_height();
    if (allocated > 1) slots_[i].height = allocated;
  }
  auto adjustment = get_vadjustment();
  double page = adjustment->get_page_size();
  if (page < 1) page = get_allocated_height() > 1 ? get_allocated_height() : 800;
  std::vector<double> tops(slots_.size() + 1);
  tops[0] = kInset;
  for (size_t i = 0; i < slots_.size(); ++i) tops[i + 1] = tops[i] + slots_[i].height;
  const double total = tops.back() + kInset;
  const double top = stickToEnd_ ? std::max(0.0, total - page) : adjustment->get_value();
  const double nearFrom = top - page, nearTo = top + 2 * page;
  const double farFrom = top - 3 * page, farTo = top + 4 * page;
  auto far = [&](size_t i) { return tops[i + 1] < farFrom || tops[i] > farTo; };
  // The slots near the view: [nearBegin, nearEnd).
  const size_t count = slots_.size();
  const size_t nearBegin = static_cast<size_t>(
      std::lower_bound(tops.begin() + 1, tops.end(), nearFrom) - (tops.begin() + 1));
  const size_t nearEnd =
      static_cast<size_t>(std::upper_bound(tops.begin(), tops.end() - 1, nearTo) - tops.begin());

  // Rows far away go, from the ends of the run; a run that lies wholly away goes whole.
  while (first_ < end_ && far(first_)) unbuild(first_++);
  while (end_ > first_ && far(end_ - 1)) unbuild(--end_);
  if (first_ == end_) {
    // The run starts again at the first message in view.
    const auto at = std::upper_bound(tops.begin(), tops.end() - 1, top) - tops.begin();
    first_ = end_ = static_cast<size_t>(std::max<std::ptrdiff_t>(0, at - 1));
    first_ = end_ = std::min(first_, slots_.size());
  }
  // Then the rows up to those near the view: downwards first (the view itself), then
  // upwards, until the slice of time is used up.
  bool more = false;
  bool builtAny = false;  // at least one row each time, so that every update gets on
  auto outOfTime = [&] { return builtAny && g_get_monotonic_time() > deadline; };
  while (end_ < std::min(nearEnd, count)) {
    if (outOfTime()) {
      more = true;
      break;
    }
    build(end_, false, width, false);
    ++end_;
    builtAny = true;
  }
  while (!more && first_ > nearBegin) {
    if (outOfTime()) {
      more = true;
      break;
    }
    build(first_ - 1, true, width, !stickToEnd_ && tops[first_] <= top);
    --first_;
    builtAny = true;
  }
  updateSpacers();
  for (size_t i = first_; i < end_; ++i)
    updateSegments(*slots_[i].row, top, nearFrom, nearTo, farFrom, farTo);
  if (more) scheduleContinuation();
}

void MessageList::updateSegments(Row& row, double viewTop, double nearFrom, double nearTo,
                                 double farFrom, double farTo) {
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
      if (to <= viewTop) {
        // Above the view, a height other than the estimate must not move what is shown.
        int minimum = 0, natural = 0;
        view->get_preferred_height_for_width(row.content.get_allocated_width(), minimum, natural);
        anchorDelta_ += natural - height;
      }
    }
  }
}

void MessageList::build(size_t index, bool atFront, int width, bool aboveView) {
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
  r.content.set_margin_start(kContentIndent);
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
  column_.pack_start(r.hover, false, false);
  // After the top spacer and the run's rows before it.
  column_.reorder_child(r.hover, atFront ? 1 : static_cast<int>(end_ - first_) + 1);
  r.hover.show_all();
  r.seenFromEnd = atFront || stickToEnd_;
  slot.row = std::move(row);
  fill(r, itemAt_(index));
  updateActions(index);
  int minimum = 0, natural = 0;
  r.hover.get_preferred_height_for_width(width, minimum, natural);
  // A row above the view that turns out taller or shorter than its estimate would push the
  // messages on screen; the view scrolls by the difference instead.
  if (aboveView) anchorDelta_ += natural - slot.height;
  slot.height = natural;
  slot.measured = true;
}

void MessageList::unbuild(size_t index) {
  auto& slot = slots_[index];
  const int height = slot.row->hover.get_allocated_height();
  if (height > 1) slot.height = height;
  slot.measured = true;
  if (hovered_ == index) hovered_ = SIZE_MAX;
  column_.remove(slot.row->hover);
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
    if (grew) {
      row.text.append(item.content, row.text.size());  // not a copy of all of it each piece
    } else {
      // An answer that streams grows into room kept now: a long one moved to a new buffer
      // at a piece would hold that piece for the time its fresh pages take.
      if (item.typing) row.text.reserve(item.content.size() + item.content.size() / 4);
      row.text = item.content;
    }
    // The segments from the first one that can have changed on.
    const auto parts = messageSegments(std::string_view(row.text).substr(keptBytes));
    while (row.segments.size() > kept + parts.size()) {
      Gtk::Widget* gone = row.segments.back().widget();
      row.segments.pop_back();
      row.content.remove(*gone);
      delete gone;
    }
    const size_t count = kept + parts.size();
    for (size_t i = kept; i < count; ++i) {
      const std::string_view part = parts[i - kept];
      if (i == row.segments.size()) {
        row.segments.push_back({std::string(part)});
        auto& segment = row.segments.back();
        // A long message opened whole renders its middle only as it comes near the view
        // (updateSegments), keeping an estimated height until then.
        const bool nearSeenEnd =
            row.seenFromEnd ? i + kSegmentsAtOnce >= count : i < kSegmentsAtOnce;
        if (grew || nearSeenEnd) {
          segment.view = Gtk::make_managed<markdown::MarkdownView>();
          segment.view->setMarkdown(segment.text);
        } else {
          segment.placeholder = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
          segment.placeholder->set_size_request(
              -1, textHeight(part, contentWidth() - kContentIndent) + kBlockMargins);
        }
        row.content.pack_start(*segment.widget(), false, false);
        segment.widget()->show();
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
