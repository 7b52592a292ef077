#pragma once
// The desktop's native dialogs for choosing files and folders, awaited:
//
//   auto chosen = co_await ui::chooseFiles(tr(shredder.select_files), /*multiple=*/true);
//   if (!alive || !chosen) co_return;          // cancelled
//   for (const std::string& path : *chosen) ...
//
// Nothing is answered for a cancelled dialog; a dialog that cannot be shown throws.

#include <optional>
#include <string>
#include <vector>

#include "lib/core/async/task.h"

namespace corvelo::ui {

Task<std::optional<std::vector<std::string>>> chooseFiles(std::string title, bool multiple);
Task<std::optional<std::string>> chooseFolder(std::string title);
// A path to save to: the dialog starts with suggestedName, offers files of the one extension
// (without its point) and asks before an existing file is replaced.
Task<std::optional<std::string>> chooseSaveFile(std::string title, std::string suggestedName,
                                                std::string extension);

}  // namespace corvelo::ui
