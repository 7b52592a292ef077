#pragma once
// The prompt sheet's behaviour: the library's prompts with the two defaults, each of which
// is sent to the chat (then the sheet closes) or copied to the clipboard.

#include <functional>
#include <string>
#include <vector>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"
#include "lib/core/clipboard.h"
#include "lib/screens/prompts/prompt_list_state.h"
#include "lib/services/prompts/prompt_library.h"

namespace corvelo {

class UsePromptPageState : public PromptListState {
 public:
  enum class NoticeKind { info, error };
  struct Hooks {
    std::function<void()> redraw;
    std::function<void(NoticeKind, const std::string& text)> notice;
    // Closes the sheet.
    std::function<void()> close;
    Clipboard* clipboard = nullptr;  // the display's when not given
    PromptLibrary::FolderSource folder = &PromptLibrary::promptsFolder;
  };

  UsePromptPageState(Hooks hooks, std::function<void(const std::string& promptText)> onSendPrompt);

  Task<void> loadPrompts();

  void usePrompt(const std::string& content);
  void copyPrompt(const std::string& content);

 private:
  Hooks hooks_;
  std::function<void(const std::string&)> onSendPrompt_;
};

}  // namespace corvelo
