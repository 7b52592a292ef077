/*
 * Writes text that could not be stored into new files in a folder beside the notebook folder, one
 * file per keep. The two public functions choose the folder, the name's parts and the extension.
 * fileNamePart makes each id usable in a file name, and keepTextAside finds a free name and writes
 * the text.
 */
#include "lib/services/database/conversation_aside.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "lib/utils/private_paths.h"

namespace corvelo::database {
namespace fs = std::filesystem;

// Every character other than an ASCII letter, digit, '-' or '_' becomes '_', and the result stops
// at 64 characters. For example, "a/b.c" gives "a_b_c", and an empty id gives an empty part.
std::string fileNamePart(const std::string& id) {
  std::string part;
  for (char c : id) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_';
    part += plain ? c : '_';
    if (part.size() == 64) break;
  }
  return part;
}

namespace {

// A new file in the folder beside the notebook folder, holding the text byte for byte. Never
// replaces an earlier copy: a second keep of the same row gets its own file.
std::string keepTextAside(const std::string& notebookFolder, const char* folderName,
                          const std::string& stem, const char* extension, const std::string& text) {
  fs::path folder = fs::path(notebookFolder).parent_path() / folderName;
  makePrivateFolder(folder);
  fs::path path = folder / (stem + extension);
  // When "stem.txt" exists, the loop tries "stem-2.txt", then "stem-3.txt", and so on until a name
  // is free.
  for (int n = 2; fs::exists(path); ++n) path = folder / (stem + "-" + std::to_string(n) + extension);
  createPrivateFile(path);
  std::ofstream out(path, std::ios::binary);
  out << text;
  // The flush comes before the check, so a write that failed shows in the stream's state and
  // throws instead of returning the path.
  out.flush();
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path.string();
}

}  // namespace

std::string keepConversationTextAside(const std::string& notebookFolder,
                                      const std::string& notebookId, const std::string& noteId,
                                      const std::string& text, long long epochMillis) {
  // The name is notebook part, note part and epoch milliseconds joined by dots, for example
  // "nb1.n_2.1700.txt".
  return keepTextAside(notebookFolder, "recovered_conversations",
                       fileNamePart(notebookId) + "." + fileNamePart(noteId) + "." +
                           std::to_string(epochMillis),
                       ".txt", text);
}

std::string keepDocumentTextAside(const std::string& notebookFolder, const std::string& documentId,
                                  const std::string& text, long long epochMillis) {
  return keepTextAside(notebookFolder, "recovered_documents",
                       "document." + fileNamePart(documentId) + "." + std::to_string(epochMillis),
                       ".md", text);
}

}  // namespace corvelo::database
