#pragma once
// The files that keep what the store could not take when the app ended (a conversation, a
// document), one each, in a folder of the user's own beside the notebook folder: written whole
// or not at all (0600 in a 0700 folder), never over an earlier one, read back oldest first at
// the next set-up and removed once what they hold is in the notebook again.

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvelo::database {

// A kept file that could not be put back now; it stays and is tried again next time.
struct UnrestoredFile {
  std::string file;
  std::exception_ptr error;
};

struct KeptFile {
  std::filesystem::path path;
  nlohmann::ordered_json doc;  // an object with an integer "keptAt", epoch milliseconds
};

// The folder of a kind of kept files ("unsaved_conversations") for a notebook folder.
std::filesystem::path keptFilesFolder(const std::string& notebookFolder, const char* kind);

// Writes the document into a new file of the folder named `stem` (and a number when taken);
// answers its path. Blocking; throws std::exception when it could not be written.
std::string keepFile(const std::filesystem::path& folder, const std::string& stem,
                     const nlohmann::ordered_json& doc);

// Every kept file of the folder, oldest first; those that cannot be read go to `unreadable`.
std::vector<KeptFile> keptFiles(const std::filesystem::path& folder,
                                std::vector<UnrestoredFile>& unreadable);

// The file's content is back in the notebook: it goes (said in the log when it cannot).
void removeRestored(const std::filesystem::path& path);

}  // namespace corvelo::database
