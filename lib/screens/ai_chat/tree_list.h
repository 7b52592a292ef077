#pragma once
// The chat page's tree of folders and conversations, as a list that builds only the rows in
// and near its view. Every row has the same height, so an entry's place is its index times
// that height: two spacers stand for the entries above and below the run of built rows, and
// scrolling builds the rows that come into view and lets go of those far away. The list thus
// holds a few dozen row widgets whatever the size of the notebook, and showing a notebook of
// thousands of conversations, a selection, a rename or a new conversation each touch only the
// rows in view. A row whose entry is still in the run keeps its widget and has only what
// changed set again, so a click is never lost to a row taken away under it. The keys that
// move the focus (arrows, page keys, Home, End) go through every entry, built or not.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/models/note.h"

namespace corvelo {

class TreeList : public Gtk::ScrolledWindow {
 public:
  struct Entry {
    // A copy of the node as it was when the entries were shown.
    Note note;
    int depth = 0;
    bool open = false;      // a folder whose children are shown below it
    bool selected = false;  // the page's selected node
    // The ids of the entries above it that hold it, so that a node shown twice (a search
    // result that is also inside an opened result folder) has two rows.
    std::string path;
  };
  struct Texts {
    std::string toggleTooltip;
  };
  struct Actions {
    std::function<void(const Note&)> select;  // a click on the row, or Enter
    std::function<void(const Note&)> toggle;  // a folder's toggle, or a double click on it
    std::function<void(const Note&, GdkEventButton*)> menu;  // a secondary click
  };

  explicit TreeList(Actions actions);
  ~TreeList() override;

  // The entries as they should be shown now, in order. A node selected since the last call is
  // scrolled into view.
  void show(std::vector<Entry> entries);
  void setTexts(Texts texts);

  size_t size() const { return entries_.size(); }
  // The rows built now, and how many have been made so far (kept ones not counted again).
  size_t builtRows() const { return order_.size(); }
  size_t rowsMade() const { return rowsMade_; }
  // The first entry of that node.
  std::optional<size_t> indexOf(const std::string& noteId) const;
  // Scrolls as little as needed to bring the entry into view.
  void scrollToIndex(size_t index);
  // The row of the entry, while it is built.
  Gtk::ListBoxRow* rowAt(size_t index) const;

 private:
  class Row;

  // Builds the rows of the entries in and near the view, lets go of the others and sets the
  // spacers for the entries that have none.
  void updateRun();
  void scheduleRun();
  Row& make(std::string key);
  // Every row as high as the highest built: a row's content sets it, the same for all.
  void measure(Row& row);
  bool onKey(GdkEventKey* event);
  bool onButton(GdkEventButton* event);
  void focusIndex(size_t index);
  int rowHeight() const;

  Actions actions_;
  Texts texts_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box topSpacer_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box bottomSpacer_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::ListBox list_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::unique_ptr<Row>> rows_;  // by path and id
  std::vector<Row*> order_;                                     // as the list shows them
  size_t first_ = 0;                                            // the entry of the run's first row
  std::string shownSelection_;  // the id of the selected node when it was last shown
  int rowHeight_ = 0;
  bool updating_ = false;
  size_t rowsMade_ = 0;
  sigc::connection pendingRun_;
};

}  // namespace corvelo
