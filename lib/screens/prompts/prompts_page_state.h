#pragma once
// The prompt editor's behaviour: the library's prompts with the two defaults, the selected
// one (-1 while a new prompt is being written), the title and content being edited, saving
// and deleting. The list changes at once; the file work follows on a worker, one job after
// the other, and a failed write or delete is reported.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"
#include "lib/screens/prompts/prompt_list_state.h"
#include "lib/services/prompts/prompt_library.h"

namespace corvelo {

class PromptFileJobs;

class PromptsPageState : public PromptListState {
 public:
  enum class NoticeKind { success, error };
  struct Hooks {
    std::function<void()> redraw;
    // The editor's fields show titleBuffer() and contentBuffer() again.
    std::function<void()> buffersReset;
    std::function<void(NoticeKind, const std::string& text)> notice;
    std::function<Task<bool>(std::string title, std::string message)> confirmDelete;
    // The prompts folder: the support folder's "prompts" unless a test names another.
    PromptLibrary::FolderSource folder = &PromptLibrary::promptsFolder;
  };

  explicit PromptsPageState(Hooks hooks);
  ~PromptsPageState();

  Task<void> initPrompts();

  int selectedIndex() const { return selected_; }
  const std::string& titleBuffer() const { return titleBuffer_; }
  const std::string& contentBuffer() const { return contentBuffer_; }
  void setTitleBuffer(std::string text) { titleBuffer_ = std::move(text); }
  void setContentBuffer(std::string text) { contentBuffer_ = std::move(text); }

  void selectPrompt(int index);
  void createNewPrompt();
  void savePrompt();
  Task<void> deletePrompt(int index);

  // No file work is waiting or running.
  bool filesIdle() const;

 private:
  int indexOfKey(uint64_t key) const;
  bool titleRefused(const std::string& title) const;
  void clearBuffers();
  void redraw() const;
  void notice(NoticeKind kind, const std::string& key) const;

  Hooks hooks_;
  std::filesystem::path promptsDir_;
  std::vector<uint64_t> keys_;  // one per prompt, stable while the list changes
  uint64_t nextKey_ = 1;
  int selected_ = -1;
  std::string titleBuffer_, contentBuffer_;
  std::shared_ptr<PromptFileJobs> files_;
};

}  // namespace corvelo
