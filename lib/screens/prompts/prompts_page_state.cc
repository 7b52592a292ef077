/*
 * Keeps the editable prompt list in step with the files on disk. Each prompt gets a key from a
 * counter, held in keys_ in parallel with prompts_. File jobs and their callbacks can then find
 * the right prompt even after others were removed. Saves and deletes change the list and redraw at
 * once, and only then queue the file work on the shared PromptFileJobs. Each callback checks a
 * lifetime token before touching the state. selected_ is the index being edited, -1 for a new
 * prompt.
 */
#include "lib/screens/prompts/prompts_page_state.h"

#include "lib/screens/prompts/prompt_file_jobs.h"
#include "lib/services/prompts/prompt_file_names.h"
#include "lib/utils/app_translations.h"

namespace corvelo {

PromptsPageState::PromptsPageState(Hooks hooks)
    : PromptListState(hooks.folder), hooks_(std::move(hooks)), files_(std::make_shared<PromptFileJobs>()) {}

PromptsPageState::~PromptsPageState() = default;

Task<void> PromptsPageState::initPrompts() {
  auto read = readLibrary();
  std::optional<std::filesystem::path> folder = co_await read;
  if (!folder) co_return;  // the page went meanwhile
  promptsDir_ = std::move(*folder);
  keys_.clear();
  for (const PromptEntry& entry : prompts_) {
    // Keys come from nextKey_, which keeps counting across reloads, so a key is not handed out
    // twice.
    keys_.push_back(nextKey_++);
    if (entry.filePath) files_->knowPath(keys_.back(), *entry.filePath);
  }
  // Indices may differ after a reload, so no prompt stays selected.
  selected_ = -1;
  redraw();
}

void PromptsPageState::selectPrompt(int index) {
  if (index < 0 || index >= static_cast<int>(prompts_.size())) return;
  selected_ = index;
  titleBuffer_ = prompts_[index].title;
  contentBuffer_ = prompts_[index].content;
  if (hooks_.buffersReset) hooks_.buffersReset();
  redraw();
}

void PromptsPageState::createNewPrompt() {
  selected_ = -1;
  clearBuffers();
  redraw();
}

// A title that cannot name a file of its own, with the notice saying why.
bool PromptsPageState::titleRefused(const std::string& title) const {
  if (prompt_file_names::titleFault(title) != prompt_file_names::TitleFault::none) {
    notice(NoticeKind::error, "settings.prompts.title_invalid_error");
    return true;
  }
  // Two titles that differ only in replaced characters would share one file, and the later
  // save would silently replace the other prompt.
  for (int i = 0; i < static_cast<int>(prompts_.size()); ++i) {
    // The selected prompt is skipped, so it can keep its own title or a variant of it.
    if (i != selected_ && prompt_file_names::sameFileName(prompts_[i].title, title)) {
      notice(NoticeKind::error, "settings.prompts.title_taken_error");
      return true;
    }
  }
  return false;
}

void PromptsPageState::savePrompt() {
  if (loading_) return;  // the editor shows only once the folder is known
  if (titleBuffer_.empty() || contentBuffer_.empty()) {
    notice(NoticeKind::error, "settings.prompts.empty_fields_error");
    return;
  }
  if (titleRefused(titleBuffer_)) return;
  if (selected_ < 0) {
    // A new prompt has no file path until its write reports back.
    prompts_.push_back({titleBuffer_, contentBuffer_, false, std::nullopt});
    keys_.push_back(nextKey_++);
    selected_ = static_cast<int>(prompts_.size()) - 1;
  } else {
    prompts_[selected_].title = titleBuffer_;
    prompts_[selected_].content = contentBuffer_;
  }
  redraw();
  // For a new prompt, this is the key just pushed.
  uint64_t key = keys_[selected_];
  auto alive = lifetime_.token();
  files_->write(key, promptsDir_, titleBuffer_, contentBuffer_,
                [this, alive, key](const PromptFileJobs::Result& result) {
                  if (!alive) return;
                  if (result.kind == PromptFileJobs::Result::failed) {
                    notice(NoticeKind::error, "settings.prompts.save_file_error");
                  } else if (result.kind == PromptFileJobs::Result::taken) {
                    notice(NoticeKind::error, "settings.prompts.title_taken_error");
                  } else if (int index = indexOfKey(key); index >= 0) {
                    prompts_[index].filePath = result.path;
                  }
                });
}

Task<void> PromptsPageState::deletePrompt(int index) {
  auto alive = lifetime_.token();
  // Default prompts can never be deleted.
  if (index < 0 || index >= static_cast<int>(prompts_.size()) || prompts_[index].isDefault) co_return;
  uint64_t key = keys_[index];
  std::string message = tr("settings.prompts.delete_confirm_message");
  // Only the first {0} is replaced by the title.
  if (size_t at = message.find("{0}"); at != std::string::npos) message.replace(at, 3, prompts_[index].title);
  auto ask = hooks_.confirmDelete(tr("settings.prompts.delete_confirm_title"), std::move(message));
  bool confirmed = co_await ask;
  if (!alive || !confirmed) co_return;
  // Looked up again, since the list may have changed while the dialog was open.
  index = indexOfKey(key);
  if (index < 0) co_return;
  prompts_.erase(prompts_.begin() + index);
  keys_.erase(keys_.begin() + index);
  // Keeps the selection on the same prompt. With 3 selected, deleting 1 moves the selection to 2.
  if (index == selected_) {
    selected_ = -1;
    clearBuffers();
  } else if (index < selected_) {
    --selected_;
  }
  redraw();
  files_->remove(key, [this, alive](const PromptFileJobs::Result& result) {
    if (!alive) return;
    if (result.kind == PromptFileJobs::Result::failed)
      notice(NoticeKind::error, "settings.prompts.delete_file_error");
    else
      notice(NoticeKind::success, "settings.prompts.deleted_success");
  });
}

bool PromptsPageState::filesIdle() const {
  return files_->idle();
}

int PromptsPageState::indexOfKey(uint64_t key) const {
  for (size_t i = 0; i < keys_.size(); ++i)
    if (keys_[i] == key) return static_cast<int>(i);
  return -1;
}

void PromptsPageState::clearBuffers() {
  titleBuffer_.clear();
  contentBuffer_.clear();
  if (hooks_.buffersReset) hooks_.buffersReset();
}

void PromptsPageState::redraw() const {
  if (hooks_.redraw) hooks_.redraw();
}

void PromptsPageState::notice(NoticeKind kind, const std::string& key) const {
  if (hooks_.notice) hooks_.notice(kind, tr(key));
}

}  // namespace corvelo
