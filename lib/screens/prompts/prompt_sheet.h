#pragma once
// The prompt sheet of the chat page: a sheet at the bottom of the window with a card per
// prompt, each sent to the chat (the sheet then closes) or copied. Its add button opens the
// AI settings at the prompt editor; the sheet reads the library again when they close.

#include <gtkmm.h>

#include <functional>
#include <string>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"
#include "lib/screens/prompts/use_prompt_page_state.h"
#include "lib/ui/icon_button.h"
#include "lib/ui/modal_dialog.h"
#include "lib/ui/page_view.h"
#include "lib/ui/progress.h"

namespace corvelo {

// The sheet's content: title bar and the grid of prompt cards.
class UsePromptPage : public ui::PageView {
 public:
  UsePromptPage(std::function<void(const std::string&)> onSendPrompt, std::function<void()> close,
                int cardWidth);
  void applyTexts() override;

  UsePromptPageState& state() { return state_; }

 private:
  void redraw();
  Gtk::Widget& card(int index, const PromptEntry& entry);
  Task<void> openSettings();

  UsePromptPageState state_;
  int cardWidth_;
  Gtk::Box titleBar_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label title_;
  ui::IconButton add_{"list-add-symbolic"};
  Gtk::Stack stack_;
  ui::ProgressIndicator loading_{32};
  Gtk::ScrolledWindow scroll_;
  Gtk::Grid grid_;
};

class PromptSheet : public ui::ModalDialog {
 public:
  PromptSheet(Gtk::Window& parent, std::function<void(const std::string&)> onChosen);
  UsePromptPage& page() { return *page_; }

 private:
  UsePromptPage* page_;
};

// Opens the sheet over parent and returns at once; onChosen gets the chosen prompt's text.
void showPromptSheet(Gtk::Window& parent, std::function<void(const std::string& promptText)> onChosen);

}  // namespace corvelo
