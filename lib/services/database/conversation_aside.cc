#include "lib/services/database/conversation_aside.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "lib/utils/private_paths.h"

namespace corvelo::database {
namespace {

namespace fs = std::filesystem;

}  // namespace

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

std::string keepConversationTextAside(const std::string& notebookFolder,
                                      const std::string& notebookId, const std::string& noteId,
                                      const std::string& text, long long epochMillis) {
  fs::path folder = fs::path(notebookFolder).parent_path() / "recovered_conversations";
  makePrivateFolder(folder);
  std::string stem = fileNamePart(notebookId) + "." + fileNamePart(noteId) + "." +
                     std::to_string(epochMillis);
  // Never replace an earlier copy: a second failed load of the same row gets its own file.
  fs::path path = folder / (stem + ".txt");
  for (int n = 2; fs::exists(path); ++n) path = folder / (stem + "-" + std::to_string(n) + ".txt");
  createPrivateFile(path);
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.flush();
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path.string();
}

}  // namespace corvelo::database
