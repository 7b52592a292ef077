#pragma once
// The prompt library: one ".txt" file per prompt in the folder "prompts" of the support
// folder, named after the prompt's title, beside two default prompts from the locale texts.
// The blocking functions touch files and run on a worker (offload); the Tasks do that.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/async/task.h"

namespace corvelo {

struct PromptEntry {
  std::string title;
  std::string content;
  bool isDefault = false;
  // The file the entry was read from or last written to.
  std::optional<std::string> filePath;
};

class PromptLibrary {
 public:
  static constexpr const char* kFolderName = "prompts";

  // The translator and the writer prompt in the current locale, without files.
  static std::vector<PromptEntry> defaultPrompts();

  // "prompts" in the support folder, created with its missing parents.
  static Task<std::filesystem::path> promptsFolder();

  using FolderSource = std::function<Task<std::filesystem::path>()>;
  struct Load {
    std::filesystem::path folder;  // empty when it could not be made
    std::vector<PromptEntry> entries;
  };
  // The folder's prompt files in listing order, then every default whose title no file
  // took. A folder that cannot be made or listed leaves the defaults after what was read.
  static Task<Load> load(FolderSource folder, std::vector<PromptEntry> defaults);

  // Blocking. The folder's files ending in ".txt" (that case only) that read as UTF-8 text,
  // in listing order; a file that cannot be read is left out. Throws when the folder cannot
  // be listed; `entries` then holds what was read before.
  static void readFolder(const std::filesystem::path& folder, std::vector<PromptEntry>& entries);

  enum class WriteOutcome { written, taken };
  struct WriteResult {
    WriteOutcome outcome = WriteOutcome::written;
    std::string path;  // the title's file
  };
  // Blocking. Writes the content to the title's file through a temporary file in the same
  // folder and a rename, so no half-written prompt is ever left. Only the file at ownPath
  // (the entry's own) is replaced; when another file of that name exists it is left alone
  // and the answer is taken. Throws on failure.
  static WriteResult writePromptFile(const std::filesystem::path& folder, const std::string& title,
                                     const std::string& content, const std::string& ownPath);

  // Blocking. Removes the file; a file already gone counts as removed. Throws on failure.
  static void removePromptFile(const std::string& path);
};

}  // namespace corvelo
