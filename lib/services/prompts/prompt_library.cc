/*
 * Keeps prompts as UTF-8 ".txt" files in a private folder under the support folder, one file per
 * title. load reads the folder off the main loop and adds each built-in default whose title no
 * file already has. writePromptFile writes a flushed temporary file and renames it into place. It
 * replaces only the prompt's own file and otherwise refuses a name that is taken.
 */
#include "lib/services/prompts/prompt_library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "lib/core/async/offload.h"
#include "lib/core/log.h"
#include "lib/services/prompts/prompt_file_names.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/common_util.h"
#include "lib/utils/private_paths.h"
#include "lib/utils/text_codec.h"

namespace corvelo {
namespace {

namespace fs = std::filesystem;

std::runtime_error fileError(const std::string& what, const std::string& path, int error) {
  return std::runtime_error(what + " " + path + ": " + std::strerror(error));
}

std::optional<std::string> readUtf8File(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string bytes = std::move(text).str();
  // Files that cannot be opened or read, or that are not valid UTF-8, give nullopt, and readFolder
  // leaves them out.
  if (!text_codec::isValidUtf8(bytes)) return std::nullopt;
  return bytes;
}

// The temporary file, complete and flushed; its name never ends in ".txt", so a reader of
// the folder never lists it.
std::string writeTemporary(const fs::path& folder, const std::string& content) {
  // mkostemp replaces the six X's with a unique name and creates the file, so two writes never
  // share a temporary.
  std::string temp = (folder / ".prompt-XXXXXX").string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) throw fileError("cannot create a file in", folder.string(), errno);
  // The user's alone, also under an odd umask that took the owner's own bits.
  ::fchmod(fd, kPrivateFileMode);
  FILE* out = ::fdopen(fd, "wb");
  if (!out) {
    int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    throw fileError("cannot write", temp, error);
  }
  bool written = std::fwrite(content.data(), 1, content.size(), out) == content.size() &&
                 std::fflush(out) == 0 && ::fsync(::fileno(out)) == 0;
  // errno is taken before fclose can change it, and EIO is used when a short write set no errno.
  int error = written ? 0 : errno;
  if (std::fclose(out) != 0 && !error) error = errno;
  if (error || !written) {
    ::unlink(temp.c_str());
    throw fileError("cannot write", temp, error ? error : EIO);
  }
  return temp;
}

// Moves temp to target unless target exists; false when it does.
bool renameNoReplace(const std::string& temp, const std::string& target) {
  // RENAME_NOREPLACE makes the check and the move one step, so a file created under the name in
  // the meantime is never overwritten.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) throw fileError("cannot write", target, errno);
  // File systems without the flag: a hard link is made only when the name is free.
  if (::link(temp.c_str(), target.c_str()) != 0) {
    if (errno == EEXIST) return false;
    throw fileError("cannot write", target, errno);
  }
  ::unlink(temp.c_str());
  return true;
}

}  // namespace

std::vector<PromptEntry> PromptLibrary::defaultPrompts() {
  // Translated titles and contents, with no file path.
  return {
      {tr("settings.prompts.default_prompts.translator"),
       tr("settings.prompts.default_prompts.translator_content"), true, std::nullopt},
      {tr("settings.prompts.default_prompts.writer"),
       tr("settings.prompts.default_prompts.writer_content"), true, std::nullopt},
  };
}

Task<fs::path> PromptLibrary::promptsFolder() {
  auto supportFolder = CommonUtil::getSupportFilePathDir();
  std::string support = co_await supportFolder;
  fs::path folder = fs::path(support) / kFolderName;
  // The folder is made off the main loop.
  auto made = offload([folder] { makePrivateFolder(folder); });
  co_await made;
  co_return folder;
}

Task<PromptLibrary::Load> PromptLibrary::load(FolderSource folderSource,
                                               std::vector<PromptEntry> defaults) {
  Load result;
  try {
    auto made = folderSource();
    result.folder = co_await made;
    struct Read {
      std::vector<PromptEntry> entries;
      bool failed = false;
    };
    auto read = offload([folder = result.folder] {
      Read out;
      try {
        readFolder(folder, out.entries);
      } catch (const std::exception& error) {
        logLine(std::string("Reading the prompts failed: ") + error.what());
        out.failed = true;
      }
      return out;
    });
    Read done = co_await read;
    result.entries = std::move(done.entries);
    // On a read failure, the entries read before it stay and every default is added, whatever its
    // title.
    if (done.failed) {
      for (auto& entry : defaults) result.entries.push_back(entry);
      co_return result;
    }
  } catch (const std::exception& error) {
    // Here result.folder can be empty, and writePromptFile then throws rather than write anywhere.
    logLine(std::string("Opening the prompts folder failed: ") + error.what());
    for (auto& entry : defaults) result.entries.push_back(entry);
    co_return result;
  }
  for (auto& entry : defaults) {
    bool taken = false;
    // A file wins over a default with the same title: a file named like the translated translator
    // title hides that default.
    for (const auto& file : result.entries) taken = taken || file.title == entry.title;
    if (!taken) result.entries.push_back(entry);
  }
  co_return result;
}

void PromptLibrary::readFolder(const fs::path& folder, std::vector<PromptEntry>& entries) {
  // directory_iterator throws on a folder it cannot read, and load catches that.
  for (const auto& item : fs::directory_iterator(folder)) {
    std::string title = prompt_file_names::titleOfFileName(item.path().filename().string());
    // Names without the exact ".txt" suffix, and the bare ".txt", are skipped before the file
    // itself is checked.
    if (title.empty()) continue;
    std::error_code ec;
    if (!fs::is_regular_file(item.path(), ec)) continue;
    auto content = readUtf8File(item.path());
    if (!content) continue;
    entries.push_back({std::move(title), std::move(*content), false, item.path().string()});
  }
}

PromptLibrary::WriteResult PromptLibrary::writePromptFile(const fs::path& folder, const std::string& title,
                                                          const std::string& content,
                                                          const std::string& ownPath) {
  if (folder.empty()) throw std::runtime_error("the prompts folder is not known");
  WriteResult result;
  result.path = (folder / prompt_file_names::fileNameForTitle(title)).string();
  std::string temp = writeTemporary(folder, content);
  // Saving a prompt under its own file name replaces that file in one rename; any other name must
  // be free.
  if (result.path == ownPath) {
    if (::rename(temp.c_str(), result.path.c_str()) != 0) {
      int error = errno;
      ::unlink(temp.c_str());
      throw fileError("cannot replace", result.path, error);
    }
    return result;
  }
  bool moved = false;
  try {
    moved = renameNoReplace(temp, result.path);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  // When the name is taken, as when titles "a/b" and "a_b" both map to "a_b.txt", the existing
  // file is left untouched and the outcome is taken.
  if (!moved) {
    ::unlink(temp.c_str());
    result.outcome = WriteOutcome::taken;
  }
  return result;
}

void PromptLibrary::removePromptFile(const std::string& path) {
  // A file that is already missing counts as deleted.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw fileError("cannot delete", path, errno);
}

}  // namespace corvelo
