#pragma once
// The files that keep what the store could not take when the app ended (a conversation, a
// document), one each, in a folder of the user's own beside the notebook folder: written whole
// or not at all (0600 in a 0700 folder), never over an earlier one, read back oldest first at
// the next set-up and removed once what they hold is in the notebook again.

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvelo::database {

// A kept file that could not be put back now; it stays and is tried again next time.
struct UnrestoredFile {
  std::string file;
  std::exception_ptr error;
};

// The folder of a kind of kept files ("unsaved_conversations") for a notebook folder.
std::filesystem::path keptFilesFolder(const std::string& notebookFolder, const char* kind);

// Writes the document (an object with an integer "keptAt", epoch milliseconds) into a new file of the folder named `stem` (and a number when taken);
// answers its path. Blocking; throws std::exception when it could not be written.
std::string keepFile(const std::filesystem::path& folder, const std::string& stem,
                     const nlohmann::ordered_json& doc);

// A text field of a kept file's document; none when it is missing or no text.
std::optional<std::string> textField(const nlohmann::ordered_json& doc, const char* key);

// Puts every kept file of the folder back with `restore`, oldest first (a later one of the
// same conversation or document then builds on the earlier), and removes each once it is
// back. A file that cannot be read, or whose `restore` throws, stays for the next time and
// is added to `unrestored`.
void restoreKeptFiles(const std::filesystem::path& folder,
                      const std::function<void(const nlohmann::ordered_json& doc)>& restore,
                      std::vector<UnrestoredFile>& unrestored);

}  // namespace corvelo::database
