#pragma once
// The messages of the open conversation, built lazily. Only the messages in and near the
// visible part have a built row (avatar, author, rendered markdown, hover actions), one run of
// them in the column between two spacers; every other message only keeps a height, measured
// when it was last built or estimated from its text, and the spacers stand for the heights
// above and below the run, so that the scroll bar stays right. The column thus holds a few
// dozen widgets whatever the length of the conversation: one of thousands of messages opens in
// the time of the rows on screen, built a slice at a time between frames, and scrolling builds
// the rows that come into view and lets go of those far away.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvelo {

namespace markdown {
class MarkdownView;
}

class MessageList : public Gtk::ScrolledWindow {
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
  // Shows `count` messages, asking `itemAt` for those it builds and, to estimate their
  // heights, for those it has not seen before. A new `conversation`
  // starts afresh; for the same one the rows it keeps are brought up to date (the last
  // message is the one that grows while an answer streams), and fewer messages than before
  // (a deleted pair) start the rows afresh where the view is. While `busy` no hover actions
  // are offered.
  void setItems(const void* conversation, size_t count, ItemAt itemAt, bool busy);
  // Shows the end and keeps it shown while rows grow, until the user scrolls away.
  void scrollToEnd();

  size_t size() const { return slots_.size(); }
  // How many rows are built now (the rest are heights only), and how many segments of the
  // built rows are rendered.
  size_t builtRows() const;
  size_t renderedSegments() const;
  // Whether the built rows, as last laid out, fill the visible part: nothing in view is a
  // spacer standing for rows still to be built.
  bool coversView() const;
  // The tooltips of the hover actions and the label beside a streaming answer's spinner.
  struct Texts {
    std::string copy, remove, typing;
  };
  void setTexts(Texts texts);
  // The label beside the spinner of the row at index, when that row is built.
  std::string typingTextAt(size_t index) const;

 private:
  struct Row;
  struct Slot {
    std::unique_ptr<Row> row;  // built: its widgets are in the column
    int height = 0;            // as built, or estimated from the text
    bool measured = false;
  };

  void scheduleUpdate();
  // The rest of an update that ran out of its time, after the next frame.
  void scheduleContinuation();
  void scheduleUpdateAt(sigc::connection& pending, int priority);
  // Builds the rows of the slots near the view and lets go of those far from it, for a
  // slice of time at most.
  void updateVisible();
  void clear();
  // Builds slot `index` at the front or the end of the run; `aboveView` when it lies wholly
  // above the view, where a height other than its estimate must not move what is shown.
  void build(size_t index, bool atFront, int width, bool aboveView);
  void unbuild(size_t index);
  // The spacers' heights from the slots outside the run.
  void updateSpacers();
  void fill(Row& row, const Item& item);
  void updateActions(size_t index);
  // Within a built row: the segments of a long message far from the view keep only their
  // height, those coming near are rendered (again); `viewTop` is where the view starts.
  void updateSegments(Row& row, double viewTop, double nearFrom, double nearTo, double farFrom,
                      double farTo);
  int estimateHeight(const Item& item, int width) const;
  int contentWidth() const;
  void onAdjustmentChanged();
  void onValueChanged();

  Actions actions_;
  Texts texts_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box topSpacer_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box bottomSpacer_{Gtk::ORIENTATION_VERTICAL, 0};
  ItemAt itemAt_;
  std::vector<Slot> slots_;
  size_t first_ = 0, end_ = 0;  // the run of built slots
  const void* conversation_ = nullptr;
  bool busy_ = false;
  bool stickToEnd_ = false;
  int anchorDelta_ = 0;  // height that rows above the view gained, to scroll by
  int lastWidth_ = 0;
  size_t hovered_ = SIZE_MAX;
  sigc::connection pendingUpdate_;
  sigc::connection continuation_;
};

}  // namespace corvelo
