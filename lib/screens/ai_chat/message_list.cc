#include "lib/screens/ai_chat/message_list.h"

#include <algorithm>

#include "lib/markdown_renderer/height_estimate.h"
#include "lib/markdown_renderer/markdown_view.h"
#include "lib/markdown_renderer/segment_references.h"
#include "lib/ui/icon_button.h"

namespace corvelo {
namespace {

using markdown::MarkdownSegment;
using markdown::MarkdownSegmenter;
using markdown::NoteNumbering;
using markdown::TextReferences;

constexpr int kInset = 16;  // around the list
constexpr int kHeaderHeight = 28;
constexpr int kActionsHeight = 28;
constexpr int kContentIndent = 32;
constexpr int kBlockMargins = 16;  // 8 above and below a rendered block
// The size of parts the segments aim at. Each piece of a streamed answer lays out its last
// part again whole, so that part's size is what a piece costs.
constexpr size_t kPartTarget = 1024;
// A text shorter than this is one part: only a longer one is cut.
constexpr size_t kWholeBelow = markdown::kRunOnFactor * kPartTarget;
// How much of a huge text one slice cuts, and how long the slices of one turn may take. A
// slice of 1 MB took 17 to 43 ms on a loaded machine: a hold at every turn while a stored
// answer of many megabytes opened.
constexpr size_t kCutSlice = 128 << 10;
constexpr gint64 kCutMicroseconds = 6000;
// How many of a text's first and last bytes are kept, to tell whether it grew.
constexpr size_t kEndsKept = 4096;

}  // namespace

// What the list keeps of a message between redraws.
struct MessageList::Message {
  size_t first = 0;        // its header's index in the column
  size_t parts = 1;        // its text's items
  size_t size = 0;         // of its text as last taken in
  std::string head, tail;  // its first and last bytes then (kEndsKept at most)
  // A long text's segments; the last runs to the text's end, and while `cut` is false the
  // text is cut no further than where it starts: that part waits, not rendered.
  std::unique_ptr<MarkdownSegmenter> segmenter;
  bool cut = true;
  bool typing = false;  // as last taken in
  // With a segmenter: the text's link and note definitions and note references, taken as far
  // as it is cut (of an answer that streams, its whole lines), and how its parts number their
  // notes. Once it is cut whole its notes follow its text, in parts of their own.
  std::unique_ptr<TextReferences> references;
  std::shared_ptr<const NoteNumbering> numbering;
  std::vector<TextReferences::NotesPart> notes;
  // How the parts that go on with a numbered list number it, found as they are built.
  mutable markdown::ListNumbers listNumbers;
  size_t searched = 0;    // the text's bytes looked at for line breaks
  size_t wholeLines = 0;  // where its last whole line ends, of those
};

// The header of a message: avatar, author and the chip of an answer that streams.
class MessageList::Header : public Gtk::EventBox {
 public:
  Header() {
    get_style_context()->add_class("aichat-message");
    set_name("aichat.message");
    avatar.set_pixel_size(16);
    avatarFrame.add(avatar);
    avatarFrame.set_size_request(24, 24);
    avatarFrame.set_valign(Gtk::ALIGN_START);
    author.get_style_context()->add_class("aichat-author");
    typing.get_style_context()->add_class("aichat-typing");
    typing.pack_start(spinner, false, false);
    typing.pack_start(typingText, false, false);
    typingText.set_name("aichat.message.typing");
    typing.set_no_show_all(true);
    spinner.show();
    typingText.show();
    row.pack_start(avatarFrame, false, false);
    row.pack_start(author, false, false);
    row.pack_start(typing, false, false);
    row.set_margin_bottom(4);
    add(row);
  }
  void show(const Item& item, const std::string& typingLabel) {
    if (role != item.role) {
      role = item.role;
      const bool user = item.role == "user";
      avatar.set_from_icon_name(user ? "avatar-default-symbolic" : "computer-symbolic",
                                Gtk::ICON_SIZE_BUTTON);
      auto style = avatarFrame.get_style_context();
      style->remove_class(user ? "aichat-avatar-ai" : "aichat-avatar-user");
      style->add_class(user ? "aichat-avatar-user" : "aichat-avatar-ai");
    }
    if (author.get_text() != item.author) author.set_text(item.author);
    if (typingText.get_text() != typingLabel) typingText.set_text(typingLabel);
    typing.set_visible(item.typing);
    if (item.typing)
      spinner.start();
    else
      spinner.stop();
  }

  Gtk::Box row{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::EventBox avatarFrame;
  Gtk::Image avatar;
  Gtk::Label author;
  Gtk::Box typing{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Spinner spinner;
  Gtk::Label typingText;
  std::string role;
};

// A part of a message's text: a rendered segment, or the room of a text not cut yet.
class MessageList::Part : public Gtk::EventBox {
 public:
  Part(const std::string* markdown, int waitingHeight,
       std::shared_ptr<const NoteNumbering> numbering = nullptr) {
    get_style_context()->add_class("aichat-message");
    set_name("aichat.message");
    if (markdown) {
      view = Gtk::make_managed<markdown::MarkdownView>();
      view->set_margin_start(kContentIndent);
      if (numbering) view->setNoteNumbering(std::move(numbering));
      view->setMarkdown(*markdown);
      add(*view);
    } else {
      auto* room = Gtk::make_managed<Gtk::Box>();
      room->set_size_request(-1, waitingHeight);
      add(*room);
    }
  }
  markdown::MarkdownView* view = nullptr;
};

// The footer: the bar under a streaming answer, and the space of the hover actions.
class MessageList::Footer : public Gtk::EventBox {
 public:
  Footer() {
    get_style_context()->add_class("aichat-message");
    set_name("aichat.message");
    streamBar.get_style_context()->add_class("aichat-stream-bar");
    streamBar.set_size_request(100, 2);
    streamBar.set_halign(Gtk::ALIGN_START);
    streamBar.set_margin_start(kContentIndent);
    copy.setName("aichat.message.copy");
    remove.setName("aichat.message.delete");
    remove.get_style_context()->add_class("aichat-delete");
    actions.set_size_request(-1, kActionsHeight);
    actions.set_margin_start(kContentIndent);
    actions.pack_start(copy, false, false);
    actions.pack_start(remove, false, false);
    column.pack_start(streamBar, false, false);
    column.pack_start(actions, false, false);
    add(column);
    // Shown and hidden as the answer streams and the pointer comes and goes.
    for (Gtk::Widget* w :
         {static_cast<Gtk::Widget*>(&streamBar), static_cast<Gtk::Widget*>(&actions),
          static_cast<Gtk::Widget*>(&copy), static_cast<Gtk::Widget*>(&remove)})
      w->set_no_show_all(true);
  }
  Gtk::Box column{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Box streamBar;
  Gtk::Box actions{Gtk::ORIENTATION_HORIZONTAL, 4};
  ui::IconButton copy{"edit-copy-symbolic"};
  ui::IconButton remove{"user-trash-symbolic"};
};

MessageList::MessageList(Actions actions)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0),
      actions_(std::move(actions)),
      column_({.estimate = [this](size_t index, int width) { return estimate(index, width); },
               .make = [this](size_t index) { return make(index); }}),
      scrollbar_(column_.adjustment(), Gtk::ORIENTATION_VERTICAL) {
  set_name("aichat.message_list");
  column_.set_name("aichat.messages");
  column_.get_style_context()->add_class("aichat-messages");
  column_.setPadding(kInset);
  pack_start(column_, true, true);
  pack_start(scrollbar_, false, false);
}

MessageList::~MessageList() {
  pendingCuts_.disconnect();
}

void MessageList::setTexts(Texts texts) {
  texts_ = std::move(texts);
  for (size_t i = 0; i < messages_.size(); ++i) {
    if (auto* header = dynamic_cast<Header*>(column_.widgetAt(messages_[i].first)))
      header->typingText.set_text(texts_.typing);
    if (auto* footer = dynamic_cast<Footer*>(column_.widgetAt(footerIndex(i)))) {
      footer->copy.setTooltipText(texts_.copy);
      footer->remove.setTooltipText(texts_.remove);
    }
  }
}

std::string MessageList::typingTextAt(size_t index) const {
  if (index >= messages_.size()) return "";
  auto* header = dynamic_cast<Header*>(column_.widgetAt(messages_[index].first));
  return header && header->typing.get_visible() ? std::string(header->typingText.get_text()) : "";
}

size_t MessageList::size() const {
  return messages_.size();
}

size_t MessageList::footerIndex(size_t message) const {
  return messages_[message].first + 1 + messages_[message].parts;
}

std::pair<size_t, size_t> MessageList::locate(size_t index) const {
  auto after = std::upper_bound(messages_.begin(), messages_.end(), index,
                                [](size_t i, const Message& m) { return i < m.first; });
  const size_t message = static_cast<size_t>(after - messages_.begin()) - 1;
  return {message, index - messages_[message].first};
}

size_t MessageList::textParts(const Message& message) const {
  return message.segmenter ? message.segmenter->segments().size() : 1;
}

std::string MessageList::partMarkdown(const Message& message, std::string_view content,
                                      size_t part) const {
  if (!message.segmenter) return std::string(content);
  const size_t text = textParts(message);
  if (part >= text) return message.references->notesMarkdown(content, message.notes[part - text]);
  // Parsed alone, a part takes what it needs from the rest of the text to read as it.
  return markdown::segmentAsInTheText(content, message.segmenter->segments(), part,
                                      *message.references, message.listNumbers);
}

std::shared_ptr<const NoteNumbering> MessageList::partNumbering(const Message& message,
                                                                size_t part) const {
  if (!message.segmenter) return nullptr;
  const size_t text = textParts(message);
  if (part < text) return message.numbering;
  return markdown::notesPartNumbering(*message.numbering, message.notes[part - text]);
}

std::pair<bool, bool> MessageList::partJoins(const Message& message, std::string_view content,
                                             size_t part) const {
  if (!message.segmenter) return {false, false};
  const auto& segments = message.segmenter->segments();
  // The notes read on from one of their parts to the next.
  if (part >= segments.size()) return {part > segments.size(), part + 1 < message.parts};
  return {markdown::goesOnFromAbove(content, segments, part),
          markdown::goesOnFromAbove(content, segments, part + 1)};
}

size_t MessageList::builtRows() const {
  size_t rows = 0;
  for (size_t i = 0; i < messages_.size(); ++i) {
    bool built = false;
    for (size_t k = messages_[i].first; k <= footerIndex(i) && !built; ++k)
      built = column_.widgetAt(k) != nullptr;
    rows += built;
  }
  return rows;
}

size_t MessageList::renderedSegments() const {
  size_t count = 0;
  for (size_t i = 0; i < column_.size(); ++i)
    if (auto* part = dynamic_cast<Part*>(column_.widgetAt(i)); part && part->view) ++count;
  return count;
}

std::vector<std::string> MessageList::shownTexts() const {
  std::vector<std::string> texts;
  for (size_t i = 0; i < messages_.size(); ++i) {
    std::string text;
    bool any = false;
    const Message& message = messages_[i];
    for (size_t k = 0; k < textParts(message); ++k) {
      auto* part = dynamic_cast<Part*>(column_.widgetAt(message.first + 1 + k));
      if (!part || !part->view) continue;
      any = true;
      const std::string& shown = part->view->markdown();
      if (message.segmenter) {
        // Its own bytes: not its head, nor the definitions it takes from elsewhere.
        const MarkdownSegment& segment = message.segmenter->segments()[k];
        text += shown.substr(std::min(segment.headEnd - segment.headStart, shown.size()),
                             segment.end - segment.start);
      } else {
        text += shown;
      }
    }
    if (any) texts.push_back(std::move(text));
  }
  return texts;
}

int MessageList::estimate(size_t index, int width) const {
  const auto [m, which] = locate(index);
  const Message& message = messages_[m];
  if (which == 0) return kHeaderHeight;
  if (which == message.parts + 1) return kActionsHeight;
  const Item item = itemAt_(m);
  const int textWidth = width - kContentIndent;
  if (!message.segmenter)
    return markdown::estimatedTextHeight(item.content, textWidth) + kBlockMargins;
  if (const size_t text = textParts(message); which - 1 >= text)
    return markdown::estimatedTextHeight(message.notes[which - 1 - text].definitions, textWidth) +
           kBlockMargins;
  const MarkdownSegment& segment = message.segmenter->segments()[which - 1];
  const std::string_view bytes = item.content.substr(std::min(segment.start, item.content.size()),
                                                     segment.end - segment.start);
  return markdown::estimatedTextHeight(bytes, textWidth) + kBlockMargins;
}

Gtk::Widget* MessageList::make(size_t index) {
  const auto [m, which] = locate(index);
  const Message& message = messages_[m];
  const Item item = itemAt_(m);
  Gtk::EventBox* box = nullptr;
  if (which == 0) {
    auto* header = Gtk::make_managed<Header>();
    header->show(item, texts_.typing);
    box = header;
  } else if (which == message.parts + 1) {
    auto* footer = Gtk::make_managed<Footer>();
    footer->copy.setTooltipText(texts_.copy);
    footer->remove.setTooltipText(texts_.remove);
    footer->copy.signal_clicked().connect([this, m = m] {
      if (actions_.copy && m < messages_.size()) actions_.copy(std::string(itemAt_(m).content));
    });
    footer->remove.signal_clicked().connect([this, m = m] {
      if (actions_.remove) actions_.remove(m);
    });
    footer->streamBar.set_visible(item.typing);
    box = footer;
  } else {
    const size_t part = which - 1;
    const bool waiting = !message.cut && part + 1 == message.parts;
    if (waiting) {
      box = Gtk::make_managed<Part>(nullptr,
                                    estimate(index, column_.get_allocated_width() - 2 * kInset));
    } else {
      const std::string markdown = partMarkdown(message, item.content, part);
      auto* shown = Gtk::make_managed<Part>(&markdown, 0, partNumbering(message, part));
      const auto [above, below] = partJoins(message, item.content, part);
      shown->view->setJoined(above, below);
      box = shown;
    }
  }
  box->add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
  box->signal_enter_notify_event().connect([this, m = m](GdkEventCrossing*) {
    hover(m, true);
    return false;
  });
  box->signal_leave_notify_event().connect([this, m = m](GdkEventCrossing* event) {
    if (event->detail != GDK_NOTIFY_INFERIOR) hover(m, false);
    return false;
  });
  if (which == message.parts + 1) updateActions(m);
  return box;
}

void MessageList::hover(size_t index, bool inside) {
  const size_t before = hovered_;
  if (inside) {
    hovered_ = index;
  } else if (hovered_ == index) {
    hovered_ = SIZE_MAX;
  }
  if (before != hovered_ && before < messages_.size()) updateActions(before);
  if (index < messages_.size()) updateActions(index);
}

void MessageList::updateActions(size_t index) {
  auto* footer = dynamic_cast<Footer*>(column_.widgetAt(footerIndex(index)));
  if (!footer) return;
  const bool hovered = hovered_ == index;
  // Not hovered: the empty space. Hovered: copy and delete, unless an answer streams; then
  // neither the space nor the actions.
  footer->actions.set_visible(!hovered || !busy_);
  footer->copy.set_visible(hovered && !busy_);
  footer->remove.set_visible(hovered && !busy_);
}

void MessageList::updateChrome(size_t index, const Item& item) {
  const Message& message = messages_[index];
  if (auto* header = dynamic_cast<Header*>(column_.widgetAt(message.first)))
    header->show(item, texts_.typing);
  if (auto* footer = dynamic_cast<Footer*>(column_.widgetAt(footerIndex(index)))) {
    if (footer->streamBar.get_visible() != item.typing) footer->streamBar.set_visible(item.typing);
    updateActions(index);
  }
}

void MessageList::setItems(const std::string& conversation, size_t count, ItemAt itemAt,
                           bool busy) {
  itemAt_ = std::move(itemAt);
  busy_ = busy;
  if (conversation != conversation_ || count < messages_.size()) {
    // Another conversation, or messages taken out: the parts no longer line up.
    const bool same = conversation == conversation_;
    conversation_ = conversation;
    messages_.clear();
    hovered_ = SIZE_MAX;
    column_.reset(0);
    if (!same) column_.scrollToEnd();
  }
  // The messages with a built item, and the last one (the one an answer grows), can have
  // changed.
  const size_t kept = messages_.size();
  const auto [firstBuilt, endBuilt] = column_.builtRange();
  size_t from = kept, to = kept;
  if (endBuilt > firstBuilt && kept > 0) {
    from = locate(firstBuilt).first;
    to = locate(endBuilt - 1).first + 1;
  }
  for (size_t i = from; i < to; ++i) {
    const Item item = itemAt_(i);
    syncText(i, item);
    updateChrome(i, item);
  }
  if (kept > 0 && to != kept) {
    const Item item = itemAt_(kept - 1);
    syncText(kept - 1, item);
    updateChrome(kept - 1, item);
  }
  // New messages: a short text is one part; a long one is cut, a slice at a time.
  for (size_t i = kept; i < count; ++i) {
    Message message;
    message.first = column_.size();
    messages_.push_back(std::move(message));
    column_.insert(messages_.back().first, 3);
    syncText(i, itemAt_(i));
  }
}

void MessageList::clear() {
  setItems(
      "", 0, [](size_t) { return Item{}; }, false);
}

void MessageList::resizeParts(size_t index, size_t textBefore, size_t notesBefore) {
  Message& message = messages_[index];
  const size_t firstPart = message.first + 1;
  const size_t text = textParts(message), notes = message.notes.size();
  // Of the items from `at`, `before` become `after`.
  const auto resize = [&](size_t at, size_t before, size_t after) {
    if (after > before) {
      column_.insert(at + before, after - before);
    } else if (after < before) {
      column_.erase(at + after, before - after);
    }
  };
  resize(firstPart, textBefore, text);  // the text's parts, then its notes'
  resize(firstPart + text, notesBefore, notes);
  const size_t before = message.parts;
  message.parts = text + notes;
  if (message.parts != before)
    for (size_t i = index + 1; i < messages_.size(); ++i)
      messages_[i].first = messages_[i - 1].first + messages_[i - 1].parts + 2;
}

bool MessageList::scanReferences(Message& message, std::string_view content, bool typing) {
  size_t end = content.size();
  if (typing) {
    // Only whole lines: the rest of the last one is still to come. Each byte is looked at for
    // a line break once, so that a piece costs the same however long its line has grown.
    if (const size_t lastBreak = content.substr(message.searched).rfind('\n');
        lastBreak != std::string_view::npos)
      message.wholeLines = message.searched + lastBreak + 1;
    message.searched = content.size();
    end = message.wholeLines;
  }
  // As far as the text is cut: the bytes of a part not cut yet are taken with a later slice.
  const size_t until =
      message.cut ? end : std::min(end, message.segmenter->segments().back().start);
  if (until <= message.references->scanned()) return false;
  return message.references->scan(content.substr(0, end), until, typing);
}

void MessageList::rebuildBuilt(size_t from, size_t to) {
  const auto [first, end] = column_.builtRange();
  for (size_t at = std::max(from, first); at < std::min(to, end); ++at)
    if (column_.widgetAt(at)) column_.remake(at);
}

void MessageList::syncText(size_t index, const Item& item) {
  Message& message = messages_[index];
  const std::string_view content = item.content;
  const size_t firstPart = message.first + 1;
  // A text that grew keeps the parts before its last; any other change cuts it afresh. It
  // grew when it still begins as it began and still holds, where it ended, the bytes it ended
  // in: an answer is only ever added to (a failure or a cut keeps what arrived above its
  // notice), and a text replaced by another differs at its start or its end. Nothing more of
  // it is read, so a piece costs the same however long the text. The last part is rendered
  // again from the text itself in any case.
  bool grew =
      content.size() >= message.size && content.starts_with(message.head) &&
      content.substr(message.size - message.tail.size(), message.tail.size()) == message.tail;
  // Nothing new (an answer that ends takes in its last line's references).
  if (grew && content.size() == message.size && message.cut && item.typing == message.typing)
    return;
  if (!grew && message.segmenter) {
    message.segmenter->reset();
    message.references->clear();
    message.listNumbers.clear();
    message.searched = message.wholeLines = 0;
  }
  message.size = content.size();
  message.typing = item.typing;
  message.head = std::string(content.substr(0, kEndsKept));
  message.tail = std::string(content.substr(content.size() - std::min(content.size(), kEndsKept)));
  const size_t textBefore = textParts(message), notesBefore = message.notes.size();
  if (!message.segmenter && content.size() >= kWholeBelow) {
    message.segmenter = std::make_unique<MarkdownSegmenter>(kPartTarget);
    message.references = std::make_unique<TextReferences>();
    message.numbering = markdown::segmentNoteNumbering(*message.references);
    message.cut = true;
    grew = false;  // its one part becomes the first of several
  }
  if (!message.segmenter) {
    if (auto* part = dynamic_cast<Part*>(column_.widgetAt(firstPart)); part && part->view)
      part->view->setMarkdown(std::string(content));
    column_.changed(firstPart);
    return;
  }
  // Cut what is new, from the last part on (all of a huge text in slices, later).
  const size_t keptParts = grew ? textBefore - 1 : 0;
  const bool wasCut = message.cut;
  message.cut = message.segmenter->advance(content, kCutSlice);
  const int numberedBefore = message.references->noteCount();
  const bool newDefinition = scanReferences(message, content, item.typing);
  // The notes follow the text once it is cut whole: the parts that show them change when a
  // note is numbered, or a definition they use arrives.
  const bool notesChanged = !grew || newDefinition || message.cut != wasCut ||
                            message.references->noteCount() != numberedBefore;
  if (notesChanged)
    message.notes = message.cut ? message.references->notesParts(content, kPartTarget)
                                : std::vector<TextReferences::NotesPart>{};
  resizeParts(index, textBefore, notesBefore);
  const size_t parts = textParts(message);
  // Built before a definition they use arrived.
  if (newDefinition) rebuildBuilt(firstPart, firstPart + keptParts);
  for (size_t k = keptParts; k < parts; ++k) {
    const size_t at = firstPart + k;
    auto* part = dynamic_cast<Part*>(column_.widgetAt(at));
    const bool waiting = !message.cut && k + 1 == parts;
    if (part && part->view && !waiting) {
      part->view->setMarkdown(partMarkdown(message, content, k));  // renders only what changed
      const auto [above, below] = partJoins(message, content, k);
      part->view->setJoined(above, below);
      column_.changed(at);
    } else if (part) {
      column_.remake(at);
    } else {
      column_.changed(at);
    }
  }
  if (notesChanged) {
    rebuildBuilt(firstPart + parts, firstPart + message.parts);
    for (size_t at = firstPart + parts; at < firstPart + message.parts; ++at)
      if (!column_.widgetAt(at)) column_.changed(at);
  }
  if (!message.cut) schedulePendingCuts();
}

void MessageList::schedulePendingCuts() {
  if (pendingCuts_.connected()) return;
  pendingCuts_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &MessageList::cutPending),
                                             Glib::PRIORITY_DEFAULT_IDLE);
}

bool MessageList::cutPending() {
  const gint64 deadline = g_get_monotonic_time() + kCutMicroseconds;
  // The last messages first: a conversation opens at its end.
  for (size_t i = messages_.size(); i-- > 0;)
    while (messages_[i].segmenter && !messages_[i].cut) {
      if (g_get_monotonic_time() > deadline) return true;  // the rest in the next turn
      syncText(i, itemAt_(i));
    }
  return false;
}

void MessageList::scrollToEnd() {
  column_.scrollToEnd();
}

}  // namespace corvelo
