#pragma once
// The messages of the open conversation, in a lazy column: each message is its header (avatar,
// author, the "Typing..." chip), its text in one or more parts and its footer (the bar under a
// streaming answer, the copy and delete actions shown on hover), each part an item of the
// column. A long text is cut into segments (markdown_segments.h), one part each, so only the
// parts near the view are ever rendered, a streamed answer renders again only its last part,
// and an answer of any size scrolls and draws. A huge text is cut a slice at a time; what is
// not cut yet stands as one part until it is. The parts of a long text read its references
// as the whole text does (segment_references.h): its notes are numbered across it and listed
// once, after its text, in parts of their own.

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/markdown_renderer/lazy_column.h"
#include "lib/markdown_renderer/markdown_segments.h"

namespace corvelo {
namespace markdown {
struct NoteNumbering;
}

class MessageList : public Gtk::Box {
 public:
  struct Item {
    std::string role;  // "user", "assistant" or "system"
    std::string author;
    // The caller's text, read at once and not kept: a conversation of thousands of messages
    // is measured without a copy of each. `owner` holds what it points into while the item
    // is used.
    std::string_view content;
    bool typing = false;  // the answer still streams
    std::shared_ptr<const void> owner{};
  };
  struct Actions {
    std::function<void(const std::string& content)> copy;
    std::function<void(size_t index)> remove;
  };

  explicit MessageList(Actions actions);
  ~MessageList() override;

  using ItemAt = std::function<Item(size_t index)>;
  // Shows `count` messages of the conversation `conversation` (an id), asking `itemAt` for
  // those it builds or cuts. Another conversation starts afresh at its end; for the same one
  // the parts are brought up to date (the last message is the one that grows while an answer
  // streams), and fewer messages than before (a deleted pair) start afresh where the view is.
  // While `busy` no hover actions are offered.
  void setItems(const std::string& conversation, size_t count, ItemAt itemAt, bool busy);
  // Lets go of every message and part: what was shown may be freed once another page of the
  // chat (a placeholder) stands in its place.
  void clear();
  // Shows the end and keeps it shown while the parts grow, until the user scrolls away.
  void scrollToEnd();

  size_t size() const;
  // How many messages have a part built now, and how many parts of text are rendered.
  size_t builtRows() const;
  size_t renderedSegments() const;
  // The markdown shown now by the built text parts of each message that has any, in order
  // (segments' heads left out).
  std::vector<std::string> shownTexts() const;
  // Whether the built parts, as last placed, fill the visible part.
  bool coversView() const { return column_.coversView(); }
  // The vertical position of the view (its value is the view's top).
  Glib::RefPtr<Gtk::Adjustment> adjustment() const { return column_.adjustment(); }
  // The tooltips of the hover actions and the label beside a streaming answer's spinner.
  struct Texts {
    std::string copy, remove, typing;
  };
  void setTexts(Texts texts);
  // The label beside the spinner of the message at index, when its header is built.
  std::string typingTextAt(size_t index) const;

 private:
  class Header;
  class Part;
  class Footer;
  struct Message;

  // Where item `index` of the column belongs: its message, and which of its items it is
  // (0: the header; 1 to parts: its text; parts + 1: the footer).
  std::pair<size_t, size_t> locate(size_t index) const;
  size_t footerIndex(size_t message) const;
  Gtk::Widget* make(size_t index);
  int estimate(size_t index, int width) const;
  // The markdown of a message's text part (or, after them, of a part of its notes), and how
  // it numbers its notes.
  std::string partMarkdown(const Message& message, std::string_view content, size_t part) const;
  std::shared_ptr<const markdown::NoteNumbering> partNumbering(const Message& message,
                                                               size_t part) const;
  // The parts that hold the message's text: those after them show its notes.
  size_t textParts(const Message& message) const;
  // Whether a text part goes on from the part above it, and into the part below it.
  std::pair<bool, bool> partJoins(const Message& message, std::string_view content,
                                  size_t part) const;
  // Takes in the message's text as it is now: cuts what is new and renders again only the
  // parts that changed.
  void syncText(size_t index, const Item& item);
  // Cuts more of the messages not yet cut whole, for a slice of time; whether some are left.
  bool cutPending();
  void schedulePendingCuts();
  // Brings the message's items to its text parts and notes parts now.
  void resizeParts(size_t index, size_t textBefore, size_t notesBefore);
  // Takes the references of the text cut since; true when a definition was new.
  bool scanReferences(Message& message, std::string_view content, bool typing);
  // Builds again the built items in [from, to).
  void rebuildBuilt(size_t from, size_t to);
  void updateChrome(size_t index, const Item& item);
  void updateActions(size_t index);
  void hover(size_t index, bool inside);

  Actions actions_;
  Texts texts_;
  markdown::LazyColumn column_;
  Gtk::Scrollbar scrollbar_;
  ItemAt itemAt_;
  std::vector<Message> messages_;
  std::string conversation_;
  bool busy_ = false;
  size_t hovered_ = SIZE_MAX;
  sigc::connection pendingCuts_;
};

}  // namespace corvelo
