#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/core/async/task.h"
#include "lib/screens/ai_chat/ai_chat_page_state.h"
#include "lib/screens/ai_chat/message_list.h"
#include "lib/screens/ai_chat/tree_list.h"
#include "lib/ui/dropdown.h"
#include "lib/ui/icon_button.h"
#include "lib/ui/page_view.h"

namespace corvelo {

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
  void buildChatPane();
  void buildTreePane();
  void scheduleRedraw();
  void redraw();
  void redrawChat();
  void redrawMessages();
  void redrawTree();
  // The rows the tree shows now: the node, then an open folder's children below it.
  void addTreeEntries(const Note& node, int depth, const std::string& path,
                      std::vector<TreeList::Entry>& out) const;
  void keepDividerInBounds();
  bool onInputKey(GdkEventKey* event);
  void send();
  void copyMessage(const std::string& content);
  // The AI settings at their models entry, over this window.
  void openSettings();
  Task<void> clearAll();
  Task<void> renameNode(Note node);
  Task<void> deleteNode(Note node);
  Task<void> duplicateNode(Note node);
  Task<void> moveOrCopyNode(Note node, bool move);
  Task<void> newFolder();
  void showContextMenu(const Note& node, GdkEventButton* event);

  std::unique_ptr<AIChatPageState> state_;
  sigc::connection pendingRedraw_;
  sigc::connection scrollWait_;
  sigc::connection dividerWatch_;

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
  Gtk::Box treeFooter_{Gtk::ORIENTATION_HORIZONTAL, 4};
  ui::IconButton settings_{"emblem-system-symbolic"};
  TreeList treeList_{
      {[this](const Note& node) { spawn(state_->selectNote(node)); },
       [this](const Note& folder) { state_->toggleFolderExpansion(folder); },
       [this](const Note& node, GdkEventButton* event) { showContextMenu(node, event); }}};
  Gtk::Menu contextMenu_;
  // Chat pane.
  Gtk::Box chat_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box titleBar_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label title_;
  Gtk::Label updated_;
  Gtk::Label modelListNotice_;  // why the app's model list is missing, while it is
  Gtk::Stack messageArea_;
  Gtk::Label placeholder_;
  MessageList messageList_{
      {[this](const std::string& content) { copyMessage(content); },
       [this](size_t index) { state_->deleteMessagePair(static_cast<int64_t>(index)); }}};
  Gtk::Box inputRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::ScrolledWindow inputScroll_;
  Gtk::TextView input_;
  ui::IconButton sendButton_{std::string("mail-send-symbolic"), 20};
  Gtk::Box toolRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label loadingModels_;
  ui::Dropdown modelPicker_;
  std::vector<ui::Dropdown::Item> shownModels_;
  ui::IconButton prompts_{"dialog-information-symbolic"};  // the idea bulb of the prompt sheet
  ui::IconButton clearAll_{"edit-clear-all-symbolic"};
};

}  // namespace corvelo
