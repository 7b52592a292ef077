/*
 * Carries out the prompt sheet's actions: loading the library through PromptListState, sending a
 * prompt to the chat and then closing the sheet, or copying it with a notice.
 */
#include "lib/screens/prompts/use_prompt_page_state.h"

#include "lib/utils/app_translations.h"

namespace corvelo {

UsePromptPageState::UsePromptPageState(Hooks hooks, std::function<void(const std::string&)> onSendPrompt)
    : PromptListState(hooks.folder), hooks_(std::move(hooks)), onSendPrompt_(std::move(onSendPrompt)) {
  // Falls back to the system clipboard, so copyPrompt can always dereference it.
  if (!hooks_.clipboard) hooks_.clipboard = &Clipboard::system();
}

Task<void> UsePromptPageState::loadPrompts() {
  auto read = readLibrary();
  auto folder = co_await read;
  // Redraws only when the read produced a folder.
  if (folder && hooks_.redraw) hooks_.redraw();
}

void UsePromptPageState::usePrompt(const std::string& content) {
  // The chat's callback may drop the sheet that holds this state: work on copies.
  auto send = onSendPrompt_;
  auto close = hooks_.close;
  std::string text = content;
  if (send) send(text);
  if (close) close();
}

void UsePromptPageState::copyPrompt(const std::string& content) {
  bool copied = hooks_.clipboard->writeText(content);
  if (!hooks_.notice) return;
  if (copied)
    hooks_.notice(NoticeKind::info, tr("settings.prompts.copied_to_clipboard"));
  else
    hooks_.notice(NoticeKind::error, tr("settings.prompts.copy_failed"));
}

}  // namespace corvelo
