/*
 * Loads the library from the folder source, together with the defaults captured at construction. A
 * lifetime token drops the result if the state was destroyed during the load.
 */
#include "lib/screens/prompts/prompt_list_state.h"

namespace corvelo {

PromptListState::PromptListState(PromptLibrary::FolderSource folder)
    : folder_(std::move(folder)), defaults_(PromptLibrary::defaultPrompts()) {}

Task<std::optional<std::filesystem::path>> PromptListState::readLibrary() {
  auto alive = lifetime_.token();
  loading_ = true;
  auto load = PromptLibrary::load(folder_, defaults_);
  PromptLibrary::Load loaded = co_await load;
  if (!alive) co_return std::nullopt;
  prompts_ = std::move(loaded.entries);
  loading_ = false;
  co_return std::move(loaded.folder);
}

}  // namespace corvelo
