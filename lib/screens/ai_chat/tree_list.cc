#include "lib/screens/ai_chat/tree_list.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "lib/screens/ai_chat/ai_chat_page_state.h"
#include "lib/ui/control_names.h"
#include "lib/ui/icon_button.h"

namespace corvelo {
namespace {

// Rows built beyond each edge of the view, so that a short scroll or a step of the focus finds
// its rows made.
constexpr size_t kMargin = 8;
// Until the first row has been measured, and while the list has no height yet.
constexpr int kGuessedRowHeight = 44;
constexpr int kGuessedViewHeight = 800;
// Before the frame's layout: a scroll shows its rows in the frame it moves.
constexpr int kRunPriority = GDK_PRIORITY_REDRAW - 10;

std::string keyOf(const TreeList::Entry& entry) {
  return entry.path + "/" + entry.note.id.value_or("");
}

}  // namespace

class TreeList::Row : public Gtk::ListBoxRow {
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
  void update(const Entry& entry, size_t index, const Texts& texts) {
    index_ = index;
    const bool folder = entry.note.isFolderNote();
    if (folder && !toggle_) {
      toggle_ = std::make_unique<ui::IconButton>("pan-end-symbolic");
      toggle_->setName("aichat.tree.toggle");
      toggle_->set_relief(Gtk::RELIEF_NONE);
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
      box_.set_margin_start(entry.depth * 12 + 8);
      depth_ = entry.depth;
    }
    if (!placed_ || entry.note.title != note_.title) {
      title_.set_text(AIChatPageState::displayTitle(entry.note.title));
      ui::nameControl(*this, "aichat.tree.row", entry.note.title);
    }
    if (!placed_ || entry.selected != selected_) {
      auto style = get_style_context();
      if (entry.selected)
        style->add_class("aichat-selected");
      else
        style->remove_class("aichat-selected");
      selected_ = entry.selected;
    }
    note_ = entry.note;
    placed_ = true;
  }

  void setHeight(int height) {
    if (height != height_) set_size_request(-1, height);
    height_ = height;
  }
  // The height its content asks for, whatever it was given.
  int contentHeight() {
    set_size_request(-1, -1);
    height_ = -1;
    int least = 0, natural = 0;
    get_preferred_height(least, natural);
    return natural;
  }
  bool measured() const { return height_ >= 0; }

  const Note& note() const { return note_; }
  const std::string& key() const { return key_; }
  size_t index() const { return index_; }

 private:
  std::string key_;
  std::function<void(const Note&)> onToggle_;
  Gtk::Box box_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Label title_;
  std::unique_ptr<ui::IconButton> toggle_;
  std::string shownTooltip_;
  Note note_;
  size_t index_ = 0;
  int depth_ = 0;
  int height_ = -1;
  bool shownOpen_ = false;
  bool selected_ = false;
  bool placed_ = false;
};

TreeList::TreeList(Actions actions) : actions_(std::move(actions)) {
  list_.set_selection_mode(Gtk::SELECTION_NONE);
  list_.set_name("aichat.tree.rows");
  list_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
    if (auto* ours = dynamic_cast<Row*>(row); ours && actions_.select)
      actions_.select(ours->note());
  });
  list_.signal_button_press_event().connect(sigc::mem_fun(*this, &TreeList::onButton), false);
  list_.signal_key_press_event().connect(sigc::mem_fun(*this, &TreeList::onKey), false);
  // A style of other sizes (a font, a theme) makes the rows measured afresh.
  list_.signal_style_updated().connect([this] {
    rowHeight_ = 0;
    for (Row* row : order_) measure(*row);
    scheduleRun();
  });
  column_.pack_start(topSpacer_, false, false);
  column_.pack_start(list_, false, false);
  column_.pack_start(bottomSpacer_, false, false);
  add(column_);
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // The view follows the focused row by its index, not by the viewport's own reckoning: a row
  // just built has no place yet, which would read as the top of the list.
  if (auto* viewport = dynamic_cast<Gtk::Viewport*>(get_child())) {
    gtk_container_set_focus_vadjustment(GTK_CONTAINER(viewport->gobj()), nullptr);
    gtk_container_set_focus_hadjustment(GTK_CONTAINER(viewport->gobj()), nullptr);
  }
  list_.signal_set_focus_child().connect([this](Gtk::Widget* child) {
    if (auto* row = dynamic_cast<Row*>(child); row && !updating_) scrollToIndex(row->index());
  });
  get_vadjustment()->signal_value_changed().connect([this] { scheduleRun(); });
  get_vadjustment()->signal_changed().connect([this] { scheduleRun(); });
  show_all_children();
}

TreeList::~TreeList() {
  pendingRun_.disconnect();
  for (Row* row : order_) list_.remove(*row);
}

void TreeList::show(std::vector<Entry> entries) {
  entries_ = std::move(entries);
  // A node selected anew is brought into view: one made by the new-conversation button, the
  // first search result or the one remembered may lie far from where the list stands.
  std::optional<size_t> selected;
  for (size_t i = 0; i < entries_.size() && !selected; ++i)
    if (entries_[i].selected) selected = i;
  const std::string selectedId =
      selected ? entries_[*selected].note.id.value_or("") : std::string();
  if (selected && selectedId != shownSelection_)
    scrollToIndex(*selected);
  else
    updateRun();
  shownSelection_ = selectedId;
}

void TreeList::setTexts(Texts texts) {
  texts_ = std::move(texts);
  updateRun();
}

int TreeList::rowHeight() const {
  return rowHeight_ > 0 ? rowHeight_ : kGuessedRowHeight;
}

void TreeList::scheduleRun() {
  if (pendingRun_.connected()) return;
  pendingRun_ = Glib::signal_idle().connect(
      [this] {
        updateRun();
        return false;
      },
      kRunPriority);
}

TreeList::Row& TreeList::make(std::string key) {
  auto row = std::make_unique<Row>(key, [this](const Note& folder) {
    if (actions_.toggle) actions_.toggle(folder);
  });
  Row& made = *row;
  rows_[std::move(key)] = std::move(row);
  ++rowsMade_;
  return made;
}

void TreeList::measure(Row& row) {
  const int natural = row.contentHeight();
  if (natural > rowHeight_) {
    rowHeight_ = natural;
    for (Row* other : order_) other->setHeight(rowHeight_);
    scheduleRun();  // the run was placed by the height known before
  }
  row.setHeight(rowHeight());
}

void TreeList::updateRun() {
  if (updating_) return;
  updating_ = true;
  pendingRun_.disconnect();
  const size_t count = entries_.size();
  const int height = rowHeight();
  auto adjustment = get_vadjustment();
  const double top = adjustment->get_value();
  double page = adjustment->get_page_size();
  if (page < height) page = std::max(get_allocated_height(), kGuessedViewHeight);
  const auto firstInView = static_cast<size_t>(std::max(0.0, std::floor(top / height)));
  const size_t first = std::min(count, firstInView > kMargin ? firstInView - kMargin : 0);
  const size_t end = std::clamp(
      static_cast<size_t>(std::max(0.0, std::ceil((top + page) / height))) + kMargin, first, count);

  // The row of each entry of the run, kept or new. Keys are unique in a tree as the page
  // builds it; one that comes again within the run gets a row of its own all the same.
  std::vector<Row*> wanted;
  std::unordered_set<std::string> keys;
  for (size_t i = first; i < end; ++i) {
    std::string key = keyOf(entries_[i]);
    if (!keys.insert(key).second) {
      key += "#" + std::to_string(i);
      keys.insert(key);
    }
    auto found = rows_.find(key);
    wanted.push_back(found != rows_.end() ? found->second.get() : &make(std::move(key)));
  }
  // The rows of entries no longer in the run go.
  std::erase_if(order_, [&](Row* row) {
    if (keys.count(row->key())) return false;
    list_.remove(*row);
    const std::string key = row->key();
    rows_.erase(key);
    return true;
  });
  // The kept rows that are already in the wanted order stay where they are (the longest such
  // run, so that a rename that moves one row moves that row only); the others are taken out
  // and put in again where they belong.
  std::unordered_map<const Row*, size_t> position;
  for (size_t i = 0; i < order_.size(); ++i) position[order_[i]] = i;
  std::vector<size_t> tails;      // the longest runs' last positions, by length
  std::vector<size_t> tailEntry;  // the entry ending each
  std::vector<ptrdiff_t> before(wanted.size(), -1);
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
  for (ptrdiff_t k = tailEntry.empty() ? -1 : static_cast<ptrdiff_t>(tailEntry.back()); k >= 0;
       k = before[static_cast<size_t>(k)])
    staying.insert(wanted[static_cast<size_t>(k)]);
  std::erase_if(order_, [&](Row* row) {
    if (staying.count(row)) return false;
    list_.remove(*row);
    return true;
  });
  for (size_t i = 0; i < wanted.size(); ++i) {
    Row& row = *wanted[i];
    row.update(entries_[first + i], first + i, texts_);
    if (i < order_.size() && order_[i] == &row) continue;
    list_.insert(row, static_cast<int>(i));
    order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(i), &row);
  }
  for (Row* row : order_)
    if (!row->measured()) measure(*row);
  first_ = first;
  topSpacer_.set_size_request(-1, static_cast<int>(first) * rowHeight());
  bottomSpacer_.set_size_request(-1, static_cast<int>(count - end) * rowHeight());
  updating_ = false;
}

std::optional<size_t> TreeList::indexOf(const std::string& noteId) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].note.id == noteId) return i;
  return std::nullopt;
}

void TreeList::scrollToIndex(size_t index) {
  if (index >= entries_.size()) return;
  auto adjustment = get_vadjustment();
  const double top = static_cast<double>(index) * rowHeight();
  const double bottom = top + rowHeight();
  const double page = adjustment->get_page_size();
  double value = adjustment->get_value();
  if (top < value)
    value = top;
  else if (bottom > value + page)
    value = bottom - page;
  // A list that has just grown is laid out at the next frame; the place asked for may lie
  // beyond the height known so far, which the adjustment would cut it to.
  if (value > adjustment->get_upper() - page)
    if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) window->check_resize();
  adjustment->set_value(value);
  updateRun();
}

Gtk::ListBoxRow* TreeList::rowAt(size_t index) const {
  if (index < first_ || index - first_ >= order_.size()) return nullptr;
  return order_[index - first_];
}

void TreeList::focusIndex(size_t index) {
  scrollToIndex(index);
  if (auto* row = rowAt(index)) row->grab_focus();
}

bool TreeList::onKey(GdkEventKey* event) {
  auto* focused = dynamic_cast<Row*>(list_.get_focus_child());
  if (!focused || entries_.empty()) return false;
  const size_t at = focused->index();
  const size_t last = entries_.size() - 1;
  const size_t page =
      std::max<size_t>(1, static_cast<size_t>(get_vadjustment()->get_page_size() / rowHeight()));
  switch (event->keyval) {
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      if (at == 0) return false;
      focusIndex(at - 1);
      return true;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      if (at == last) return false;
      focusIndex(at + 1);
      return true;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up:
      focusIndex(at > page ? at - page : 0);
      return true;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down:
      focusIndex(std::min(last, at + page));
      return true;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home:
      focusIndex(0);
      return true;
    case GDK_KEY_End:
    case GDK_KEY_KP_End:
      focusIndex(last);
      return true;
    default:
      return false;
  }
}

bool TreeList::onButton(GdkEventButton* event) {
  auto* row = dynamic_cast<Row*>(list_.get_row_at_y(static_cast<int>(event->y)));
  if (!row) return false;
  const Note node = row->note();
  if (event->button == 3) {
    if (actions_.menu) actions_.menu(node, event);
    return true;
  }
  if (event->type == GDK_2BUTTON_PRESS && node.isFolderNote()) {
    if (actions_.toggle) actions_.toggle(node);
    return true;
  }
  return false;
}

}  // namespace corvelo
