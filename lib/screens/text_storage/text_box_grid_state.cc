#include "lib/screens/text_storage/text_box_grid_state.h"

#include <algorithm>
#include <stdexcept>

namespace corvelo {
namespace {

std::string textOf(const DatabaseService::DbRow& row, const char* column) {
  auto it = row.find(column);
  if (it == row.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

TextBoxGridState::TextBoxGridState(DatabaseService& store, std::function<void()> redraw)
    : store_(store), redraw_(std::move(redraw)) {}

TextBoxGridState::~TextBoxGridState() {
  flush();
}

int TextBoxGridState::clampRows(std::int64_t rows) {
  return static_cast<int>(std::clamp<std::int64_t>(rows, 1, kMaxRows));
}

int TextBoxGridState::clampColumns(std::int64_t columns) {
  return static_cast<int>(std::clamp<std::int64_t>(columns, 1, kMaxColumns));
}

Task<void> TextBoxGridState::load(std::string folderName, std::int64_t rows,
                                  std::int64_t columns) {
  auto alive = lifetime_.token();
  // A reload must not lose what was typed just before it.
  flush();
  loading_ = true;
  failure_.clear();
  folderId_.clear();
  texts_.clear();
  rows_ = clampRows(rows);
  columns_ = clampColumns(columns);
  if (redraw_) redraw_();
  std::string folderId;
  std::vector<DatabaseService::DbRow> items;
  try {
    co_await store_.initialize();
    auto notebooks = co_await store_.getNotebooks();
    if (notebooks.empty()) throw std::runtime_error("没有可用的笔记本");
    co_await store_.selectNotebook(notebooks.front());
    auto folders = co_await store_.getTxtFolders();
    for (const auto& row : folders) {
      if (textOf(row, "name") == folderName) {
        folderId = textOf(row, "id");
        break;
      }
    }
    if (folderId.empty()) {
      auto created = co_await store_.createTxtFolder(folderName);
      folderId = textOf(created, "id");
    }
    items = co_await store_.getTxtItems(folderId);
  } catch (const std::exception& e) {
    if (!alive) co_return;
    loading_ = false;
    failure_ = std::string("Exception: ") + e.what();
    if (redraw_) redraw_();
    co_return;
  }
  if (!alive) co_return;
  folderId_ = folderId;
  texts_.assign(static_cast<size_t>(rows_ * columns_), "");
  for (const auto& row : items) {
    auto position = row.value("position", std::int64_t{-1});
    if (position >= 0 && position < boxCount()) texts_[position] = textOf(row, "content");
  }
  loading_ = false;
  if (redraw_) redraw_();
}

void TextBoxGridState::edit(int position, std::string text) {
  if (position < 0 || position >= boxCount() || folderId_.empty()) return;
  texts_[position] = std::move(text);
  auto folderId = folderId_;
  pending_[position] = Timer::oneShot(kSaveDelay, [this, folderId, position] {
    // Copied first: erasing the timer destroys this lambda's captures.
    auto id = folderId;
    auto at = position;
    auto text = texts_[at];
    pending_.erase(at);
    spawn(save(std::move(id), at, std::move(text)));
  });
}

void TextBoxGridState::replaceNow(int position, std::string text) {
  if (position < 0 || position >= boxCount() || folderId_.empty()) return;
  pending_.erase(position);
  texts_[position] = text;
  spawn(save(folderId_, position, std::move(text)));
}

void TextBoxGridState::flush() {
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [position, timer] : pending) {
    timer.cancel();
    spawn(save(folderId_, position, texts_[position]));
  }
}

Task<void> TextBoxGridState::save(std::string folderId, int position, std::string text) {
  auto alive = lifetime_.token();
  DatabaseService& store = store_;
  try {
    co_await store.saveTxtItem(std::move(folderId), position, std::move(text));
  } catch (const std::exception& e) {
    // The box keeps its text on screen; the failure is shown until a later save succeeds.
    if (!alive) co_return;
    saveFailure_ = std::string("Exception: ") + e.what();
    if (redraw_) redraw_();
    co_return;
  }
  if (!alive || saveFailure_.empty()) co_return;
  saveFailure_.clear();
  if (redraw_) redraw_();
}

}  // namespace corvelo
