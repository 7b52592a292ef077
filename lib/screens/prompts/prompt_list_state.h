#pragma once
// What both prompt views hold: the library's prompts with the two defaults (in the locale of
// the moment the view is made), and whether they are still being read.

#include <filesystem>
#include <optional>
#include <vector>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"
#include "lib/services/prompts/prompt_library.h"

namespace corvelo {

class PromptListState {
 public:
  bool loading() const { return loading_; }
  const std::vector<PromptEntry>& prompts() const { return prompts_; }

 protected:
  explicit PromptListState(PromptLibrary::FolderSource folder);

  // Reads the library into prompts(); answers its folder (empty when it could not be made),
  // or none when the state went meanwhile.
  Task<std::optional<std::filesystem::path>> readLibrary();

  std::vector<PromptEntry> prompts_;
  bool loading_ = true;
  Lifetime lifetime_;

 private:
  PromptLibrary::FolderSource folder_;
  std::vector<PromptEntry> defaults_;
};

}  // namespace corvelo
