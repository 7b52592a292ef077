/*
 * Keeps one row widget per shown entry of the chat tree, keyed by entry path and node id, inside a
 * list box it does not own, so repeated calls to show() reuse widgets. show() makes rows for new
 * keys and frees rows whose keys are gone. It leaves in place the longest run of kept rows already
 * in the wanted order and reinserts the rest at their indexes. Each row's update() compares the
 * entry with what the row last displayed and sets only the parts that differ. rows_ owns the rows,
 * order_ mirrors the list's order, and after show() both hold the same rows.
 */
#include "lib/screens/ai_chat/tree_rows.h"

#include <algorithm>
#include <unordered_set>

#include "lib/screens/ai_chat/ai_chat_page_state.h"
#include "lib/ui/control_names.h"
#include "lib/ui/icon_button.h"

namespace corvelo {
namespace {

// Path "P" and id "X" give "P/X"; show() keeps the first entry of each key and drops later ones
// with the same key.
std::string keyOf(const TreeRows::Entry& entry) {
  return entry.path + "/" + entry.note->id.value_or("");
}

}  // namespace

class TreeRows::Row : public Gtk::ListBoxRow {
 public:
  Row(std::string key, std::function<void(const Note&)> onToggle)
      : key_(std::move(key)), onToggle_(std::move(onToggle)) {
    title_.set_ellipsize(Pango::ELLIPSIZE_END);
    title_.set_xalign(0);
    title_.set_size_request(-1, 40);
    box_.pack_end(title_, true, true);
    add(box_);
    show_all();
  }

  // Sets what differs from what the row shows.
  void update(const Entry& entry, const Texts& texts) {
    // A new toggle starts with shownOpen_ false, which matches its pan-end icon, and with an empty
    // tooltip record, so the checks below set the tooltip for the entry.
    const bool folder = entry.note->isFolderNote();
    if (folder && !toggle_) {
      toggle_ = std::make_unique<ui::IconButton>("pan-end-symbolic");
      toggle_->setName("aichat.tree.toggle");
      toggle_->set_relief(Gtk::RELIEF_NONE);
      // The click passes note_, the row's own copy, because an Entry's note pointer lives only for
      // one show() call.
      toggle_->signal_clicked().connect([this] { onToggle_(note_); });
      box_.pack_start(*toggle_, false, false);
      toggle_->show();
      shownOpen_ = false;
      shownTooltip_.clear();
    } else if (!folder && toggle_) {
      box_.remove(*toggle_);
      toggle_.reset();
    }
    if (toggle_ && (shownOpen_ != entry.open || !placed_)) {
      toggle_->setIconName(entry.open ? "pan-down-symbolic" : "pan-end-symbolic");
      shownOpen_ = entry.open;
    }
    if (toggle_ && shownTooltip_ != texts.toggleTooltip) {
      toggle_->setTooltipText(texts.toggleTooltip);
      shownTooltip_ = texts.toggleTooltip;
    }
    if (!placed_ || entry.depth != depth_) {
      // Twelve pixels per level plus eight, so depth 2 gives a 32 px start margin.
      box_.set_margin_start(entry.depth * 12 + 8);
      depth_ = entry.depth;
    }
    // note_ still holds the previous entry's copy here and is replaced only at the end, so these
    // checks compare against what the row shows.
    if (!placed_ || entry.note->title != note_.title) {
      title_.set_text(AIChatPageState::displayTitle(entry.note->title));
      ui::nameControl(*this, "aichat.tree.row", entry.note->title);
    }
    if (!placed_ || entry.selected != selected_) {
      auto style = get_style_context();
      if (entry.selected)
        style->add_class("aichat-selected");
      else
        style->remove_class("aichat-selected");
      selected_ = entry.selected;
    }
    note_ = *entry.note;
    placed_ = true;
  }

  const Note& note() const { return note_; }
  const std::string& key() const { return key_; }

 private:
  std::string key_;
  std::function<void(const Note&)> onToggle_;
  Gtk::Box box_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Label title_;
  std::unique_ptr<ui::IconButton> toggle_;
  std::string shownTooltip_;
  Note note_;
  int depth_ = 0;
  bool shownOpen_ = false;
  bool selected_ = false;
  bool placed_ = false;
};

TreeRows::TreeRows(Gtk::ListBox& list, std::function<void(const Note&)> onToggle)
    : list_(list), onToggle_(std::move(onToggle)) {}

// Takes every row it placed out of the list before rows_ frees them.
TreeRows::~TreeRows() {
  for (Row* row : order_) list_.remove(*row);
}

TreeRows::Row& TreeRows::make(const Entry& entry) {
  auto key = keyOf(entry);
  auto row = std::make_unique<Row>(key, onToggle_);
  Row& made = *row;
  rows_[std::move(key)] = std::move(row);
  ++rowsMade_;
  return made;
}

void TreeRows::show(const std::vector<Entry>& entries) {
  // The row of each entry, kept or new; an entry whose key came already (a tree stored with
  // a loop) is left out.
  std::vector<Row*> wanted;
  std::vector<const Entry*> shown;
  std::unordered_set<std::string> keys;
  for (const auto& entry : entries) {
    auto key = keyOf(entry);
    if (!keys.insert(key).second) continue;
    auto found = rows_.find(key);
    wanted.push_back(found != rows_.end() ? found->second.get() : &make(entry));
    shown.push_back(&entry);
  }
  // The rows of nodes no longer shown go.
  std::erase_if(order_, [&](Row* row) {
    if (keys.count(row->key())) return false;
    list_.remove(*row);
    // The key is copied because erasing destroys the row, and with it the string that row->key()
    // refers to.
    const std::string key = row->key();
    rows_.erase(key);
    return true;
  });
  // The kept rows that are already in the wanted order stay where they are (the longest such
  // run, so that a rename that moves one row moves that row only); the others are taken out
  // and put in again where they belong.
  std::unordered_map<const Row*, size_t> position;
  // Records the old list position of each kept row; rows made in this call have none and so never
  // join the run.
  for (size_t i = 0; i < order_.size(); ++i) position[order_[i]] = i;
  std::vector<size_t> tails;      // the longest runs' last positions, by length
  std::vector<size_t> tailEntry;  // the entry ending each
  std::vector<ptrdiff_t> before(wanted.size(), -1);
  // This is a longest-increasing-run search over old positions in the wanted order, where
  // tails[L-1] is the smallest position ending a run of length L. Example: with order_ A,B,C,D and
  // wanted B,C,D,A, the positions are 1,2,3,0. B, C and D build tails 1,2,3, then A only replaces
  // tails[0], so the walk back yields D, C, B and only A moves.
  for (size_t k = 0; k < wanted.size(); ++k) {
    auto at = position.find(wanted[k]);
    if (at == position.end()) continue;
    auto place = std::lower_bound(tails.begin(), tails.end(), at->second);
    const size_t length = static_cast<size_t>(place - tails.begin());
    if (length > 0) before[k] = static_cast<ptrdiff_t>(tailEntry[length - 1]);
    if (place == tails.end()) {
      tails.push_back(at->second);
      tailEntry.push_back(k);
    } else {
      *place = at->second;
      tailEntry[length] = k;
    }
  }
  std::unordered_set<const Row*> staying;
  // Follows the before links back from the end of the longest run; when no row is kept, tailEntry
  // is empty and nothing stays.
  for (ptrdiff_t k = tailEntry.empty() ? -1 : static_cast<ptrdiff_t>(tailEntry.back()); k >= 0;
       k = before[static_cast<size_t>(k)])
    staying.insert(wanted[static_cast<size_t>(k)]);
  std::erase_if(order_, [&](Row* row) {
    if (staying.count(row)) return false;
    list_.remove(*row);
    return true;
  });
  // The staying rows are already in relative order, so inserting each row that is not already at
  // index i makes order_ and the list match wanted. A new row's first update() sets every part
  // because placed_ is false.
  for (size_t i = 0; i < wanted.size(); ++i) {
    Row& row = *wanted[i];
    row.update(*shown[i], texts_);
    if (i < order_.size() && order_[i] == &row) continue;
    list_.insert(row, static_cast<int>(i));
    order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(i), &row);
  }
}

// The new texts reach the rows only at the next show(), when update() compares the tooltip.
void TreeRows::setTexts(Texts texts) {
  texts_ = std::move(texts);
}

// Rows not made here give nullptr; the pointer refers to the row's own copy of the note.
const Note* TreeRows::noteOf(Gtk::ListBoxRow* row) const {
  auto* ours = dynamic_cast<Row*>(row);
  return ours ? &ours->note() : nullptr;
}

}  // namespace corvelo
