#pragma once
// What the app's end could neither save nor keep aside (a conversation or a document that
// neither the notebook nor the keep-aside folder took, the settings that could not be
// written), so that nothing is lost without a word. A window close shows them and offers to
// try again; should the process end first (a stop signal, the session's end), a record of them
// tells the next start what was lost. The record is kept beside the notebooks, or, when that
// disk takes nothing either, in the user's private folder of the temporary folder.
// Main loop only.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/core/async/task.h"

namespace corvelo {

class ExitLosses {
 public:
  struct Loss {
    std::string what;  // translated: which conversation, document or settings
    std::string why;   // the readable error
    // Saves (or keeps aside) again; the loss is taken back by whoever manages it.
    std::function<Task<void>()> retry;
  };

  static ExitLosses& shared();

  // One loss per key: a later one of the same key replaces it.
  void add(const std::string& key, Loss loss);
  // It was saved or kept aside after all.
  void remove(const std::string& key);
  bool empty() const { return losses_.empty(); }
  std::vector<Loss> losses() const;
  // The text that names every loss, one a line: what, and why.
  std::string describe() const;

  // Tries each loss once more, one after the other.
  Task<void> retryAll();

  // Writes the record for the next start (off the main loop), replacing an earlier one; the
  // first of the folders that takes it keeps it.
  Task<void> record();
  // The user chose to close and lose them: nothing to tell at the next start.
  Task<void> forgetRecord();
  // At a start: what an earlier end recorded becomes a start notice, and the record goes.
  static Task<void> tellRecordedAtStart();

  // Tests: where the record goes, in order of preference; a fresh registry.
  static void useFoldersForTesting(std::vector<std::filesystem::path> folders);
  void resetForTesting();

  static constexpr const char* kRecordName = "lost_at_exit.json";
  // What one exit records is a few lines; a larger file there is no record of ours.
  static constexpr std::size_t kRecordMaxBytes = std::size_t{1} << 20;

 private:
  static Task<std::vector<std::filesystem::path>> folders();

  std::map<std::string, Loss> losses_;
};

}  // namespace corvelo
