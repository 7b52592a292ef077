#pragma once
// The chat page's dialogs on its tree: a node's new name, a new folder with its parent, and
// the folder picker of "Move to Folder" and "Copy to Folder".

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"
#include "lib/models/note.h"
#include "lib/ui/after_signal.h"
#include "lib/ui/dropdown.h"
#include "lib/ui/modal_dialog.h"

namespace corvelo {

// One text field: the new title of a node.
class NameDialog : public ui::ModalDialog {
 public:
  NameDialog(const std::string& title, const std::string& hint, const std::string& value,
             const std::string& confirmText);
  std::string text() const { return entry_.get_text(); }

 private:
  Gtk::Entry entry_;
};

// The name of a new folder and the folder it goes into: the top level or the offered parent.
class NewFolderDialog : public ui::ModalDialog {
 public:
  explicit NewFolderDialog(const std::optional<Note>& offeredParent);
  std::string name() const { return entry_.get_text(); }
  std::string parentId() const;

 private:
  Gtk::Entry entry_;
  Gtk::Label parentLabel_;
  ui::Dropdown parent_;
};

// The folder tree to move or copy a node into. `confirm` gets the chosen target's id and
// answers whether the dialog may close (a failed store call keeps it open).
class FolderPickerDialog : public ui::ModalDialog {
 public:
  FolderPickerDialog(const std::string& title, const std::string& confirmText,
                     std::vector<Note> targets, std::function<Task<bool>(std::string)> confirm);

  // For the view's tests: choose a target as a click on its row does, and confirm.
  void choose(const std::string& id);
  const std::string& chosen() const { return chosen_; }
  ~FolderPickerDialog() override;

 private:
  // Rows are rebuilt after the click that asked for it, never under its own handler.
  void rebuild();
  void addRows(const std::string& parentId, int depth);
  Task<void> onConfirm();

  std::vector<Note> targets_;  // the root target first
  std::function<Task<bool>(std::string)> confirm_;
  std::string chosen_;
  std::set<std::string> open_;
  bool working_ = false;
  Gtk::Button rootRow_;
  Gtk::ScrolledWindow scroll_;
  Gtk::Box tree_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Button* confirmButton_ = nullptr;
  // Its rows' own clicks ask for the rebuild, which deletes them: it runs after their signal.
  ui::RebuildAfterSignal rebuilds_{[this] { rebuild(); }};
  LifetimeToken alive_;
  Lifetime lifetime_;
};

}  // namespace corvelo
