#pragma once
// The AI settings: a modal dialog with a narrow side bar of two entries, the models page and
// the prompt editor, and the selected entry's page beside it, made afresh at each selection.
// A click on the window underneath, or Escape, closes it.

#include <gtkmm.h>

#include "lib/core/async/task.h"
#include "lib/ui/icon_button.h"
#include "lib/ui/locale_follower.h"
#include "lib/ui/modal_dialog.h"

namespace corvelo {

enum class AISettingsEntry { models, prompts };

class AichatSettingDialog : public ui::ModalDialog {
 public:
  enum Entry { modelsEntry = 0, promptsEntry = 1 };

  // initialIndex 1 opens the prompt editor; any other value the models page.
  AichatSettingDialog(Gtk::Window& parent, int initialIndex);

  void select(int index);
  int selected() const { return selected_; }
  // The side bar's labels, again after a change of language.
  void applyTexts();
  Gtk::Widget* page() const { return page_; }

 private:
  Gtk::Widget* createPage(int index);

  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Box sideBar_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Box pageSlot_{Gtk::ORIENTATION_VERTICAL, 0};
  ui::IconButton* entries_[2] = {nullptr, nullptr};
  Gtk::Widget* page_ = nullptr;
  int selected_ = -1;
  ui::LocaleFollower texts_{[this] { applyTexts(); }};
};

// Opens the dialog over parent at the given entry and returns at once.
void showAISettingsDialog(Gtk::Window& parent, AISettingsEntry entry);
// The same, ending when the dialog closes.
Task<void> runAISettingsDialog(Gtk::Window& parent, AISettingsEntry entry);

}  // namespace corvelo
