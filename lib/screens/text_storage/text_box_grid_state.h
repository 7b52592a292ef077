#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"
#include "lib/core/async/timer.h"
#include "lib/core/clipboard.h"
#include "lib/screens/markdown_editor/document_store.h"
#include "lib/services/shell/app_lifecycle.h"

namespace corvelo {

// One text folder as a rows × columns grid of numbered boxes. A box's text is stored under
// its position (row × columns + column), 500 ms after its last change, with one timer per
// box. Pending saves are carried out, not dropped, when the grid reloads or goes away and
// when the app closes; a failed save is kept for the view to show.
class TextBoxGridState : public AppLifecycleObserver {
 public:
  static constexpr int kMaxRows = 100;
  static constexpr int kMaxColumns = 10;
  static constexpr auto kSaveDelay = std::chrono::milliseconds(500);

  struct Hooks {
    std::function<void()> redraw = {};
    // The state replaced a box's text (paste, clear): the view shows it.
    std::function<void(int position)> boxReplaced = {};
    // A snackbar with the text of a translation key, for so many seconds.
    std::function<void(const std::string& key, int seconds)> snackbar = {};
  };

  TextBoxGridState(DocumentStore& store, Clipboard& clipboard, Hooks hooks);
  ~TextBoxGridState() override;
  TextBoxGridState(const TextBoxGridState&) = delete;
  TextBoxGridState& operator=(const TextBoxGridState&) = delete;

  static int clampRows(std::int64_t rows);
  static int clampColumns(std::int64_t columns);

  // Shows the named folder (made when the store has none) at the given size.
  Task<void> load(std::string folderName, std::int64_t rows, std::int64_t columns);
  // The box's text changed; its save is (re)scheduled.
  void edit(int position, std::string text);
  // The box was clicked into: its unchanged text is saved after the delay too.
  void touch(int position);
  // Replaces the box's text and saves it at once (paste and clear).
  void replaceNow(int position, std::string text);
  // The box's buttons: copy a text that is not empty, paste the clipboard's text over the
  // box's, clear the box; paste and clear save at once.
  void copyText(int position);
  Task<void> pasteText(int position);
  void clearText(int position);
  // Carries out every pending save now.
  void flush();

  Task<void> didChangeAppLifecycleState(AppLifecycleState state) override;

  bool loading() const { return loading_; }
  bool failed() const { return !failure_.empty(); }
  const std::string& failure() const { return failure_; }
  // The last save's failure, empty once a save succeeds again.
  const std::string& saveFailure() const { return saveFailure_; }
  int rows() const { return rows_; }
  int columns() const { return columns_; }
  int boxCount() const { return static_cast<int>(texts_.size()); }
  const std::string& text(int position) const { return texts_.at(position); }
  bool savePending(int position) const { return pending_.contains(position); }

 private:
  // The stored text of a box when a text field cannot show it as it is (bytes that are not
  // UTF-8, NUL): the box shows it with U+FFFD, and it is copied into a file of its own before
  // anything is stored over it.
  struct StoredOriginal {
    enum class Copy { notYet, asked, kept, failed };
    std::string text;
    std::string shown;
    std::atomic<Copy> copy = Copy::notYet;  // read by the store's job that writes over it
  };

  Task<void> save(std::string folderId, int position, std::string text);
  Task<void> keepOriginalAside(std::string folderId, int position,
                               std::shared_ptr<StoredOriginal> original);
  void schedule(int position);

  DocumentStore& store_;
  void redraw() const;

  Clipboard& clipboard_;
  Hooks hooks_;
  bool loading_ = true;
  std::string failure_;
  std::string saveFailure_;
  std::string folderId_;
  int rows_ = 1;
  int columns_ = 1;
  std::vector<std::string> texts_;
  std::map<int, std::shared_ptr<StoredOriginal>> originals_;
  std::map<int, Timer> pending_;
  Lifetime lifetime_;
};

}  // namespace corvelo
