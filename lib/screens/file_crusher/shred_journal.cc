/*
 * Keeps at most one note, a file in the app's support folder that holds the path being
 * overwritten; noteDone and forgetInterrupted both delete it.
 */
#include "lib/screens/file_crusher/shred_journal.h"

#include <unistd.h>

#include <filesystem>

#include "common/private_files.h"
#include "lib/utils/standard_folders.h"

namespace corvelo::shred {
namespace {

std::filesystem::path notePath() {
  return StandardFolders::applicationSupport() / "shredding-under-way";
}

}  // namespace

void noteUnderWay(const std::string& path) {
  const std::filesystem::path note = notePath();
  // The note is written, owner-only, only when its folder could be made.
  if (private_files::makeFolders(note.parent_path().string()) == 0)
    private_files::writeWholeFile(note.string(), path, 0600);
}

void noteDone() {
  ::unlink(notePath().c_str());
}

std::optional<std::string> interruptedFile() {
  std::string path;
  if (private_files::readRegularFile(notePath().string(), path,
                                     {.maxBytes = 64 * 1024, .noFollow = true}) != 0 ||
      path.empty())
    return std::nullopt;
  return path;
}

void forgetInterrupted() {
  noteDone();
}

}  // namespace corvelo::shred
