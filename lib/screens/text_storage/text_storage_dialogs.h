#pragma once
// The text storage page's dialogs: a folder name (new or renamed), and the grid size.

#include <gtkmm.h>

#include <optional>
#include <string>

#include "lib/core/async/task.h"
#include "lib/ui/modal_dialog.h"

namespace corvelo {

// The text without blanks (white space) at either end.
std::string trimBlanks(const std::string& text);

// One line for a folder's name, Cancel and OK. With keepOpenWhenBlank, OK on a blank name
// leaves the dialog open (a new folder needs a name); else it closes with nothing.
class FolderNameDialog : public ui::ModalDialog {
 public:
  // label: shown above the field when not empty; hint: shown in the empty field.
  FolderNameDialog(const std::string& title, const std::string& label, const std::string& hint,
                   const std::string& initial, bool keepOpenWhenBlank);
  // The trimmed name after OK.
  std::string name() const { return trimBlanks(entry_.get_text()); }
  Gtk::Entry& entry() { return entry_; }
  Gtk::Button& okButton() { return ok_; }

 private:
  Gtk::Label label_;
  Gtk::Entry entry_;
  Gtk::Box buttons_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button cancel_;
  Gtk::Button ok_;
};

// Rows (1-100) and columns (1-10) on two sliders, each with its line of text.
class GridSizeDialog : public ui::ModalDialog {
 public:
  GridSizeDialog(int rows, int columns);
  int rows() const { return rows_; }
  int columns() const { return columns_; }
  Gtk::Scale& rowScale() { return rowScale_; }
  Gtk::Scale& columnScale() { return columnScale_; }

 private:
  void showValues();

  int rows_;
  int columns_;
  Gtk::Label rowLine_;
  Gtk::Scale rowScale_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Label columnLine_;
  Gtk::Scale columnScale_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Box buttons_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button cancel_;
  Gtk::Button save_;
};

}  // namespace corvelo
