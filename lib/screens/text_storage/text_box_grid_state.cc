/*
 * Keeps the texts of one folder's boxes in a vector indexed by position, reads them from the
 * document store and writes each box back through a one-shot timer per box. load first flushes
 * what is pending, clears every field so the view shows the loading page, then runs one store job
 * that finds or makes the folder and reads its items. edit and touch re-arm a box's timer, while
 * replaceNow and flush save at once. When a box's stored text could not be shown as is, save has
 * keepOriginalAside copy it aside before the first overwrite. Coroutines check a lifetime token
 * after their awaits before touching members.
 */
#include "lib/screens/text_storage/text_box_grid_state.h"

#include <algorithm>
#include <stdexcept>

#include "lib/screens/markdown_editor/document_text.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

// The single store job's result: the folder's id and its item rows.
struct Folder {
  std::string id;
  std::vector<DatabaseService::DbRow> items;
};

}  // namespace

TextBoxGridState::TextBoxGridState(DocumentStore& store, Clipboard& clipboard, Hooks hooks)
    : store_(store), clipboard_(clipboard), hooks_(std::move(hooks)) {
  // Registered so that a lifecycle change can flush pending saves. The destructor removes it
  // before flushing.
  AppLifecycle::addObserver(this);
}

void TextBoxGridState::redraw() const {
  if (hooks_.redraw) hooks_.redraw();
}

TextBoxGridState::~TextBoxGridState() {
  AppLifecycle::removeObserver(this);
  flush();
}

// The input is 64-bit, so values from settings are clamped before narrowing. For example, 0 or -5
// becomes 1 and 250 becomes 100.
int TextBoxGridState::clampRows(std::int64_t rows) {
  return static_cast<int>(std::clamp<std::int64_t>(rows, 1, kMaxRows));
}

int TextBoxGridState::clampColumns(std::int64_t columns) {
  return static_cast<int>(std::clamp<std::int64_t>(columns, 1, kMaxColumns));
}

Task<void> TextBoxGridState::load(std::string folderName, std::int64_t rows, std::int64_t columns) {
  auto alive = lifetime_.token();
  // A reload must not lose what was typed just before it.
  flush();
  // These fields are cleared before the await. An emptied folderId_ makes edit, touch and
  // replaceNow ignore boxes until the new folder is read.
  loading_ = true;
  failure_.clear();
  folderId_.clear();
  texts_.clear();
  originals_.clear();
  rows_ = clampRows(rows);
  columns_ = clampColumns(columns);
  redraw();
  Folder folder;
  try {
    // The folder is looked up (made when missing) and read in one store operation.
    Task<Folder> read = store_.run<Folder>(
        [folderName](DocumentStore::Tables& tables) {
          Folder found;
          for (const auto& row : tables.getTxtFolders()) {
            // The first folder with a matching name is used.
            if (DocumentStore::textOf(row, "name") == folderName) {
              found.id = DocumentStore::textOf(row, "id");
              break;
            }
          }
          if (found.id.empty())
            found.id = DocumentStore::textOf(tables.createTxtFolder(folderName), "id");
          found.items = tables.getTxtItems(found.id);
          return found;
        },
        tr("text_storage.no_notebook"));
    folder = co_await read;
  } catch (const std::exception& e) {
    // If the state was destroyed during the await, nothing of it is touched.
    if (!alive) co_return;
    loading_ = false;
    failure_ = DocumentStore::errorText(e);
    redraw();
    co_return;
  }
  if (!alive) co_return;
  folderId_ = folder.id;
  // Gives boxCount its value. For example, 3 rows × 4 columns gives 12 empty strings.
  texts_.assign(static_cast<size_t>(rows_ * columns_), "");
  for (const auto& row : folder.items) {
    auto position = row.value("position", std::int64_t{-1});
    // Rows without a position (read as -1) are skipped, as are rows outside the current size, such
    // as position 15 in a 3 × 4 grid.
    if (position < 0 || position >= boxCount()) continue;
    std::string content = DocumentStore::textOf(row, "content");
    // The box shows the displayable form. The stored bytes are kept by position so that save can
    // copy them aside before they are overwritten.
    if (!isDisplayable(content)) {
      auto original = std::make_shared<StoredOriginal>();
      original->shown = displayableText(content);
      original->text = std::move(content);
      content = original->shown;
      originals_[static_cast<int>(position)] = std::move(original);
    }
    texts_[position] = std::move(content);
  }
  loading_ = false;
  redraw();
}

// Ignored while no folder is loaded (loading or failed) or for a position outside the grid.
void TextBoxGridState::edit(int position, std::string text) {
  if (position < 0 || position >= boxCount() || folderId_.empty()) return;
  texts_[position] = std::move(text);
  schedule(position);
}

void TextBoxGridState::touch(int position) {
  if (position < 0 || position >= boxCount() || folderId_.empty()) return;
  schedule(position);
}

void TextBoxGridState::schedule(int position) {
  auto folderId = folderId_;
  // Assigning over the box's entry replaces its earlier timer. The folder id is the one current
  // when the save is scheduled.
  pending_[position] = Timer::oneShot(kSaveDelay, [this, folderId, position] {
    // Copied first: erasing the timer destroys this lambda's captures.
    auto id = folderId;
    auto at = position;
    // The text is read when the timer fires. Edits at 0, 200 and 400 ms therefore become one save
    // of the last text, 500 ms after the last edit.
    auto text = texts_[at];
    pending_.erase(at);
    spawn(save(std::move(id), at, std::move(text)));
  });
}

void TextBoxGridState::replaceNow(int position, std::string text) {
  if (position < 0 || position >= boxCount() || folderId_.empty()) return;
  // The box's timer is dropped, so the box is written once, now.
  pending_.erase(position);
  texts_[position] = text;
  spawn(save(folderId_, position, std::move(text)));
}

void TextBoxGridState::copyText(int position) {
  // Empty boxes are not copied. The snackbar appears only when the clipboard write succeeded.
  if (position < 0 || position >= boxCount() || texts_[position].empty()) return;
  if (!clipboard_.writeText(texts_[position])) return;
  if (hooks_.snackbar) hooks_.snackbar("text_storage.messages.copied", 1);
}

Task<void> TextBoxGridState::pasteText(int position) {
  auto alive = lifetime_.token();
  Task<std::optional<std::string>> read = clipboard_.readText();
  std::optional<std::string> text = co_await read;
  // The clipboard read is awaited, so the grid may have been reloaded at a smaller size meanwhile.
  // The position is checked again, and an empty optional does nothing.
  if (!alive || !text || position < 0 || position >= boxCount()) co_return;
  replaceNow(position, *text);
  if (hooks_.boxReplaced) hooks_.boxReplaced(position);
}

void TextBoxGridState::clearText(int position) {
  if (position < 0 || position >= boxCount()) return;
  replaceNow(position, "");
  if (hooks_.boxReplaced) hooks_.boxReplaced(position);
  if (hooks_.snackbar) hooks_.snackbar("text_storage.messages.cleared", 1);
}

void TextBoxGridState::flush() {
  // The map is emptied before the loop, so savePending reports false for every box. Cancelling
  // each timer keeps it from saving the same box a second time.
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [position, timer] : pending) {
    timer.cancel();
    // Uses the current folderId_. load calls flush before clearing it, so the pending saves go to
    // the folder being left.
    spawn(save(folderId_, position, texts_[position]));
  }
}

Task<void> TextBoxGridState::save(std::string folderId, int position, std::string text) {
  auto alive = lifetime_.token();
  using Copy = StoredOriginal::Copy;
  std::shared_ptr<StoredOriginal> original;
  // An original applies only when the save targets the folder currently loaded.
  if (auto found = originals_.find(position); found != originals_.end() && folderId == folderId_) {
    original = found->second;
    // Shown as it was and not edited: the stored original stays as it is.
    if (original->copy == Copy::notYet && text == original->shown) co_return;
    // This runs on the first real change only. keepOriginalAside is spawned before the write
    // below, so its store job is queued ahead of the write.
    if (original->copy == Copy::notYet) {
      original->copy = Copy::asked;
      spawn(keepOriginalAside(folderId, position, original));  // queued now, so it runs first
    }
  }
  try {
    Task<void> stored =
        store_.run<void>([folderId, position, text, original](DocumentStore::Tables& tables) {
          // This check runs inside the store job, after the copy job queued before it, which is
          // why copy is atomic. A copy that failed or has not finished blocks the write, and the
          // error is shown.
          if (original && original->copy != Copy::kept)
            throw std::runtime_error("the stored original could not be copied aside");
          tables.saveTxtItem(folderId, position, text);
        });
    co_await stored;
  } catch (const std::exception& e) {
    // The box keeps its text on screen; the failure is shown until a later save succeeds.
    if (!alive) co_return;
    // Stays set until a later save succeeds.
    saveFailure_ = DocumentStore::errorText(e);
    redraw();
    co_return;
  }
  // A successful save redraws only when it clears an earlier failure.
  if (!alive || saveFailure_.empty()) co_return;
  saveFailure_.clear();
  redraw();
}

Task<void> TextBoxGridState::keepOriginalAside(std::string folderId, int position,
                                               std::shared_ptr<StoredOriginal> original) {
  try {
    // The key combines folder id and position, for example "text-box.<folderId>.7".
    Task<std::string> kept = store_.keepTextAside(
        "text-box." + folderId + "." + std::to_string(position), original->text);
    co_await kept;
    // With the copy kept, later saves of this box write directly, and the original's bytes are
    // released.
    original->copy = StoredOriginal::Copy::kept;
    original->text.clear();
  } catch (const std::exception&) {
    // The write after it fails and says so; the original stays the only copy.
    original->copy = StoredOriginal::Copy::failed;
  }
}

Task<void> TextBoxGridState::didChangeAppLifecycleState(AppLifecycleState state) {
  // flush is handed to the store together with the new state; writeOnDetach decides whether and
  // when it runs.
  return store_.writeOnDetach(state, [this] { flush(); });
}

}  // namespace corvelo
