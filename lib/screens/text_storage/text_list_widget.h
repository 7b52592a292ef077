#pragma once

#include <gtkmm.h>

#include <map>
#include <memory>
#include <string>

#include "lib/screens/text_storage/text_box_cell.h"
#include "lib/screens/text_storage/load_failed_view.h"
#include "lib/screens/text_storage/text_box_grid_state.h"
#include "lib/ui/progress.h"

namespace corvelo {

// One text folder as a grid of numbered boxes, rows × columns, square cells 10 apart with a
// margin of 16. Only the rows in view (and a few around them) are built, so a grid of 100 × 10
// boxes opens as fast as a small one. Boxes are named "text_storage.box.<position>".
class TextListWidget : public Gtk::Stack {
 public:
  static constexpr int kSpacing = 10;
  static constexpr int kMargin = 16;

  TextListWidget(std::string folderName, int rowCount, int columnCount,
                 DocumentStore& store = DocumentStore::shared(),
                 Clipboard& clipboard = Clipboard::system());
  ~TextListWidget() override;

  void applyTexts();
  TextBoxGridState& state() { return *state_; }
  const std::string& folderName() const { return folderName_; }
  // Rows whose cells exist now.
  size_t builtRows() const { return rows_.size(); }
  // The box's cell when its row is built (the rows in view are).
  TextBoxCell* cellAt(int position);

 private:
  void redraw();
  void layoutCells();
  void dropRows();
  int cellSize() const;
  // Adds the buttons of one built row that lacks them; false when none is left.
  bool addButtonsToARow();

  std::string folderName_;
  int rowCount_;
  int columnCount_;
  TextBoxCell::Actions actions_;
  std::unique_ptr<TextBoxGridState> state_;

  ui::ProgressIndicator loading_{32};
  LoadFailedView failed_{"text_storage.grid", "dialog-warning-symbolic"};
  Gtk::Box grid_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label saveFailure_;
  Gtk::ScrolledWindow scroll_;
  Gtk::Layout layout_;
  // Row -> its cells (owned by the layout, deleted when the row leaves the view).
  std::map<int, std::vector<TextBoxCell*>> rows_;
  int laidOutWidth_ = -1;
  sigc::connection relayout_;
  sigc::connection buttons_;
};

}  // namespace corvelo
