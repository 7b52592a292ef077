#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/core/async/task.h"
#include "lib/screens/ai_chat/ai_chat_page_state.h"
#include "lib/ui/dropdown.h"
#include "lib/ui/icon_button.h"
#include "lib/ui/page_view.h"

namespace corvelo {

namespace markdown {
class MarkdownView;
}

// The AI chat page: the tree of folders and conversations on the left, the open conversation
// with its streamed answers on the right, the input with send and stop and the model picker.
// Everything it shows comes from AIChatPageState; each refresh redraws from it.
class AIChatPage : public ui::PageView {
 public:
  AIChatPage();
  explicit AIChatPage(AIChatPageState::Dependencies deps);
  ~AIChatPage() override;

  void applyTexts() override;
  AIChatPageState& state() { return *state_; }

 private:
  struct MessageRow {
    std::unique_ptr<Gtk::Box> box;
    Gtk::Label* label;
    Gtk::Label* typing;
    markdown::MarkdownView* content;
  };

  void buildChatPane();
  void buildTreePane();
  void scheduleRedraw();
  void redraw();
  void redrawChat();
  void redrawMessages();
  void redrawTree();
  void addTreeRows(const Note& node, int depth);
  bool onInputKey(GdkEventKey* event);
  void send();
  Task<void> clearAll();
  Task<void> renameNode(Note node);
  Task<void> deleteNode(Note node);
  Task<void> newFolder();
  void showContextMenu(const Note& node, GdkEventButton* event);

  std::unique_ptr<AIChatPageState> state_;
  sigc::connection pendingRedraw_;
  sigc::connection scrollWait_;

  Gtk::Paned panes_{Gtk::ORIENTATION_HORIZONTAL};
  // Tree pane.
  Gtk::Box tree_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box treeHeader_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Label chatsLabel_;
  ui::IconButton newFolder_{"folder-new-symbolic"};
  ui::IconButton newChat_{"list-add-symbolic"};
  Gtk::Box searchRow_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Entry search_;
  ui::IconButton searchButton_{"system-search-symbolic"};
  Gtk::ScrolledWindow treeScroll_;
  Gtk::ListBox treeList_;
  std::vector<Note> rowNotes_;  // the note of each row of treeList_, in order
  Gtk::Menu contextMenu_;
  // Chat pane.
  Gtk::Box chat_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box titleBar_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label title_;
  Gtk::Label updated_;
  Gtk::Stack messageArea_;
  Gtk::Label placeholder_;
  Gtk::ScrolledWindow messageScroll_;
  Gtk::Box messages_{Gtk::ORIENTATION_VERTICAL, 12};
  std::vector<MessageRow> messageRows_;
  const ChatProcess* shownProcess_ = nullptr;
  Gtk::Box inputRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::ScrolledWindow inputScroll_;
  Gtk::TextView input_;
  ui::IconButton sendButton_{std::string("mail-send-symbolic"), 20};
  Gtk::Box toolRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label loadingModels_;
  ui::Dropdown modelPicker_;
  ui::IconButton clearAll_{"edit-clear-all-symbolic"};
};

}  // namespace corvelo
