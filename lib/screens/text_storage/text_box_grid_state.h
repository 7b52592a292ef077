#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"
#include "lib/core/async/timer.h"
#include "lib/services/database_service.h"

namespace corvelo {

// One text folder as a rows × columns grid of numbered boxes. A box's text is stored under
// its position (row × columns + column), 500 ms after its last change, with one timer per
// box. Pending saves are carried out, not dropped, when the grid reloads or goes away.
class TextBoxGridState {
 public:
  static constexpr int kMaxRows = 100;
  static constexpr int kMaxColumns = 10;
  static constexpr auto kSaveDelay = std::chrono::milliseconds(500);

  TextBoxGridState(DatabaseService& store, std::function<void()> redraw);
  ~TextBoxGridState();
  TextBoxGridState(const TextBoxGridState&) = delete;
  TextBoxGridState& operator=(const TextBoxGridState&) = delete;

  static int clampRows(std::int64_t rows);
  static int clampColumns(std::int64_t columns);

  // Shows the named folder (made when the store has none) at the given size.
  Task<void> load(std::string folderName, std::int64_t rows, std::int64_t columns);
  // The box's text changed; its save is (re)scheduled.
  void edit(int position, std::string text);
  // Replaces the box's text and saves it at once (paste and clear).
  void replaceNow(int position, std::string text);
  // Carries out every pending save now.
  void flush();

  bool loading() const { return loading_; }
  bool failed() const { return !failure_.empty(); }
  const std::string& failure() const { return failure_; }
  // The last save's failure, empty once a save succeeds again.
  const std::string& saveFailure() const { return saveFailure_; }
  int rows() const { return rows_; }
  int columns() const { return columns_; }
  int boxCount() const { return static_cast<int>(texts_.size()); }
  const std::string& text(int position) const { return texts_.at(position); }

 private:
  Task<void> save(std::string folderId, int position, std::string text);

  DatabaseService& store_;
  std::function<void()> redraw_;
  bool loading_ = true;
  std::string failure_;
  std::string saveFailure_;
  std::string folderId_;
  int rows_ = 1;
  int columns_ = 1;
  std::vector<std::string> texts_;
  std::map<int, Timer> pending_;
  Lifetime lifetime_;
};

}  // namespace corvelo
