#pragma once
// The rows of the chat page's tree of folders and conversations, kept from one redraw to the
// next. Each redraw hands over the rows as they should be; a row whose node is still shown
// keeps its widgets and has only what changed set again (title, open or closed, selected), new
// nodes get new rows and the rows of nodes no longer shown go. A selection, a rename or a new
// conversation thus touches the few rows it concerns, whatever the size of the tree, and a
// click is never lost to a row that was taken away under it.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/models/note.h"

namespace corvelo {

class TreeRows {
 public:
  struct Entry {
    const Note* note;  // lives for the call of show()
    int depth;
    bool open;      // a folder whose children are shown below it
    bool selected;  // the page's selected node
    // The ids of the rows above it that hold it, so that a node shown twice (a search result
    // that is also inside an opened result folder) has two rows.
    std::string path;
  };
  struct Texts {
    std::string toggleTooltip;
  };

  TreeRows(Gtk::ListBox& list, std::function<void(const Note&)> onToggle);
  ~TreeRows();

  void show(const std::vector<Entry>& entries);
  void setTexts(Texts texts);
  // The node of a row of the list, none for another widget.
  const Note* noteOf(Gtk::ListBoxRow* row) const;
  // How many rows have been made so far, kept ones not counted again.
  size_t rowsMade() const { return rowsMade_; }

 private:
  class Row;
  Row& make(const Entry& entry);

  Gtk::ListBox& list_;
  std::function<void(const Note&)> onToggle_;
  Texts texts_;
  std::unordered_map<std::string, std::unique_ptr<Row>> rows_;  // by path and id
  std::vector<Row*> order_;                                     // as the list shows them
  size_t rowsMade_ = 0;
};

}  // namespace corvelo
