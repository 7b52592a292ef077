/*
 * Builds a stack of three pages and drives them from a TextBoxGridState it owns: a progress
 * indicator, a failure view with retry, and the grid, which is a save-failure label above a
 * scrolled Gtk::Layout. The state's redraw hook picks the page, then layoutCells places square
 * cells at absolute positions. Cells are created only for rows near the visible range and deleted
 * when they leave it, except a row holding a box being edited. Scrolling and width changes run
 * layoutCells again, and buttons are added one row per idle pass. Cells send user actions through
 * actions_ to the state, and the boxReplaced hook pushes pasted or cleared text into a built cell.
 */
#include "lib/screens/text_storage/text_list_widget.h"

#include <algorithm>

#include "lib/ui/control_names.h"
#include "lib/ui/snackbar.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

// Rows built above and below the ones in view, so that a short scroll shows ready cells.
constexpr int kSpareRows = 2;
// Lower bound on a cell's side in pixels, even when the width cannot hold every column at that
// size.
constexpr int kSmallestCell = 48;

}  // namespace

TextListWidget::TextListWidget(std::string folderName, int rowCount, int columnCount,
                               DocumentStore& store, Clipboard& clipboard)
    : folderName_(std::move(folderName)),
      rowCount_(TextBoxGridState::clampRows(rowCount)),
      columnCount_(TextBoxGridState::clampColumns(columnCount)) {
  set_name("text_storage.grid");
  get_style_context()->add_class("text-box-grid");
  // Cells keep a reference to actions_, so it lives in the widget. Its lambdas use state_, which
  // is built next, before any cell exists.
  actions_ = {
      .edited = [this](int position, std::string text) { state_->edit(position, std::move(text)); },
      .focused = [this](int position) { state_->touch(position); },
      .copy = [this](int position) { state_->copyText(position); },
      .paste = [this](int position) { spawn(state_->pasteText(position)); },
      .clear = [this](int position) { state_->clearText(position); },
  };
  // boxReplaced updates only a built cell; a row built later reads the text from the state.
  state_ = std::make_unique<TextBoxGridState>(
      store, clipboard,
      TextBoxGridState::Hooks{
          .redraw = [this] { redraw(); },
          .boxReplaced =
              [this](int position) {
                if (TextBoxCell* cell = cellAt(position)) cell->showText(state_->text(position));
              },
          .snackbar = [](const std::string& key, int seconds) {
            ui::showSnackbar({.kind = ui::SnackbarKind::info,
                              .title = tr(key),
                              .duration = std::chrono::seconds(seconds)});
          }});

  loading_.set_halign(Gtk::ALIGN_CENTER);
  loading_.set_valign(Gtk::ALIGN_CENTER);
  add(loading_, "loading");

  // Retry loads the same folder at the same size.
  failed_.signalRetry().connect([this] { spawn(state_->load(folderName_, rowCount_, columnCount_)); });
  add(failed_, "failed");

  saveFailure_.set_name("text_storage.grid.save_failure");
  saveFailure_.get_style_context()->add_class("error-text");
  saveFailure_.set_line_wrap(true);
  saveFailure_.set_xalign(0);
  // Keeps show_all below from showing the label; redraw alone sets its visibility.
  saveFailure_.set_no_show_all(true);
  grid_.pack_start(saveFailure_, Gtk::PACK_SHRINK);
  // No horizontal scrolling, so the width alone decides the cell size.
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_.add(layout_);
  grid_.pack_start(scroll_, Gtk::PACK_EXPAND_WIDGET);
  add(grid_, "grid");

  // Scrolling builds the rows that come into view and drops those far from it.
  scroll_.get_vadjustment()->signal_value_changed().connect([this] { layoutCells(); });
  layout_.signal_size_allocate().connect([this](Gtk::Allocation& allocation) {
    // An unchanged width needs no layout pass, and an idle handler already queued is not queued
    // twice.
    if (allocation.get_width() == laidOutWidth_ || relayout_.connected()) return;
    // Cells are placed after the allocation, not inside it.
    relayout_ = Glib::signal_idle().connect([this] {
      layoutCells();
      return false;
    });
  });
  // The state starts out loading, so this shows the loading page until load finishes.
  applyTexts();
  show_all();
  spawn(state_->load(folderName_, rowCount_, columnCount_));
}

TextListWidget::~TextListWidget() {
  // Both idle handlers use this, so they are disconnected before the widget goes away.
  relayout_.disconnect();
  buttons_.disconnect();
  // Pending saves go to the store while the state still knows the boxes.
  state_.reset();
}

void TextListWidget::applyTexts() {
  failed_.applyTexts();
  redraw();
  for (auto& [row, cells] : rows_)
    for (TextBoxCell* cell : cells) cell->applyTexts();
}

void TextListWidget::redraw() {
  // state_ is null while the constructor builds it and again once the destructor has reset it.
  if (!state_) return;
  const TextBoxGridState& state = *state_;
  loading_.setRunning(state.loading());
  if (state.loading()) {
    set_visible_child(loading_);
    return;
  }
  // A failed load leaves no boxes. The title key tells a store error from an empty grid, and built
  // rows are dropped.
  if (state.failed() || state.boxCount() <= 0) {
    failed_.setFailure(tr(state.failed() ? "text_storage.loading_error" : "text_storage.cannot_load_content"),
                 state.failed() ? state.failure() : "");
    dropRows();
    set_visible_child(failed_);
    return;
  }
  saveFailure_.set_text(state.saveFailure().empty()
                            ? ""
                            : tr("text_storage.save_failed") + " " + state.saveFailure());
  saveFailure_.set_visible(!state.saveFailure().empty());
  // Reached when the grid page is shown after a load. Resetting laidOutWidth_ makes layoutCells
  // treat the width as new, which sizes the layout and places every cell.
  if (get_visible_child() != &grid_) {
    dropRows();  // a reload: every cell shows the texts anew
    set_visible_child(grid_);
    laidOutWidth_ = -1;
  }
  layoutCells();
}

int TextListWidget::cellSize() const {
  const int width = layout_.get_allocated_width();
  // For example, width 600 with 4 columns gives inner = 600 − 32 − 30 = 538 and a cell of 134.
  // Width 400 with 10 columns gives 278 / 10 = 27, raised to 48.
  const int inner = width - 2 * kMargin - (columnCount_ - 1) * kSpacing;
  return std::max(kSmallestCell, inner / columnCount_);
}

TextBoxCell* TextListWidget::cellAt(int position) {
  // For example, with 4 columns position 9 is row 2, column 1.
  auto row = rows_.find(position / columnCount_);
  if (row == rows_.end()) return nullptr;
  // Built rows always hold every column, so the index exists.
  return row->second.at(position % columnCount_);
}

void TextListWidget::dropRows() {
  for (auto& [row, cells] : rows_)
    for (TextBoxCell* cell : cells) {
      // Cells are created with new, so each is taken out of the layout and then deleted.
      layout_.remove(*cell);
      delete cell;
    }
  rows_.clear();
}

void TextListWidget::layoutCells() {
  const TextBoxGridState& state = *state_;
  if (state.loading() || state.boxCount() <= 0 || get_visible_child() != &grid_) return;
  const int width = layout_.get_allocated_width();
  // A width of 1 or less means no allocation yet; the size-allocate handler calls back once there
  // is one.
  if (width <= 1) return;  // not allocated yet: the allocation lays it out
  const int cell = cellSize();
  const int pitch = cell + kSpacing;
  // For example, 3 rows of 134 give 32 + 402 + 20 = 454.
  const int height = 2 * kMargin + rowCount_ * cell + (rowCount_ - 1) * kSpacing;
  const bool resized = width != laidOutWidth_;
  laidOutWidth_ = width;
  if (resized) layout_.set_size(width, height);

  auto adjustment = scroll_.get_vadjustment();
  const double top = adjustment->get_value();
  // For example, with pitch 144, top 300 and page 400: first = (284 / 144) − 2 = −1, raised to 0,
  // and last = (684 / 144) + 2 = 6, capped at the last row.
  const double bottom = top + std::max(adjustment->get_page_size(), 1.0);
  const int first = std::max(0, static_cast<int>((top - kMargin) / pitch) - kSpareRows);
  const int last = std::min(rowCount_ - 1, static_cast<int>((bottom - kMargin) / pitch) + kSpareRows);

  for (auto it = rows_.begin(); it != rows_.end();) {
    const bool editing = std::any_of(it->second.begin(), it->second.end(),
                                     [](TextBoxCell* c) { return c->editing(); });
    // A row with a focused editor stays even out of range, so the editor is not destroyed under
    // the user.
    if ((it->first >= first && it->first <= last) || editing) {
      ++it;
      continue;
    }
    for (TextBoxCell* c : it->second) {
      layout_.remove(*c);
      delete c;
    }
    it = rows_.erase(it);
  }
  for (int row = first; row <= last; ++row) {
    // operator[] adds an empty vector for a new row, which marks it fresh.
    auto& cells = rows_[row];
    const bool fresh = cells.empty();
    for (int column = 0; column < columnCount_; ++column) {
      const int position = row * columnCount_ + column;
      const int x = kMargin + column * pitch;
      const int y = kMargin + row * pitch;
      if (fresh) {
        auto* box = new TextBoxCell(position, state.text(position), actions_);
        box->setSize(cell);
        layout_.put(*box, x, y);
        cells.push_back(box);
      } else if (resized) {
        cells[column]->setSize(cell);
        layout_.move(*cells[column], x, y);
      }
    }
  }
  // Editing rows kept outside the range are resized and moved too.
  if (resized)
    for (auto& [row, cells] : rows_)
      if (row < first || row > last)
        for (int column = 0; column < columnCount_; ++column) {
          cells[column]->setSize(cell);
          layout_.move(*cells[column], kMargin + column * pitch, kMargin + row * pitch);
        }
  // The boxes show first; their buttons follow row by row once the frame is drawn.
  if (!buttons_.connected())
    buttons_ = Glib::signal_idle().connect([this] { return addButtonsToARow(); },
                                           Glib::PRIORITY_DEFAULT_IDLE);
}

// Rows are visited top first. Returning true keeps the idle handler for the next row, and false
// disconnects it.
bool TextListWidget::addButtonsToARow() {
  for (auto& [row, cells] : rows_) {
    if (cells.empty() || cells.front()->hasButtons()) continue;
    for (TextBoxCell* cell : cells) cell->addButtons();
    return true;
  }
  return false;
}

}  // namespace corvelo
