#pragma once
// Conversations the store could not take when the app ended: each is kept in a file of its
// own in "unsaved_conversations" beside the notebook folder (0600 in a 0700 folder), written
// whole or not at all, and put back into its notebook when the store is next set up.
//
// Putting back never loses or overwrites what the notebook holds: a kept list that only adds
// to the stored conversation replaces it; one the store already holds (a late save went
// through after all, or only deletions were left unsaved) is dropped; one that differs
// otherwise (the stored conversation changed since, or messages were deleted before others
// were added) becomes a conversation of its own beside the first, and so does one whose
// conversation is gone.

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/services/database/kept_files.h"
#include "lib/services/database/notes_tree.h"

namespace corvelo::database {

class NotebookStore;

struct UnsavedConversation {
  std::string notebookId;
  std::string noteId;
  std::string modelId;
  nlohmann::ordered_json messages;  // the list as the app held it, oldest first
  long long keptAtMs = 0;           // epoch milliseconds
};

// The folder of the kept files for a notebook folder.
std::filesystem::path unsavedConversationsFolder(const std::string& notebookFolder);

// Keeps the conversation in a new file (an earlier one of the same conversation stays); answers
// its path. Blocking; throws std::exception when it could not be written.
std::string keepUnsavedConversation(const std::string& notebookFolder,
                                    const UnsavedConversation& conversation);

struct RestoredConversation {
  std::string notebookId;
  std::string title;
};
using UnrestoredConversation = UnrestoredFile;
struct RestoreOutcome {
  std::vector<RestoredConversation> restored;
  // Kept files that could not be put back now; they stay and are tried again next time.
  std::vector<UnrestoredConversation> kept;
};

// Puts every kept file back into its notebook, oldest first, and removes it once its
// conversation is stored. A conversation made anew is titled after its first question, else
// `titles.untitled`, and one beside a conversation changed meanwhile by `titles.conflict`. On
// the store's worker, after the store's set-up.
RestoreOutcome restoreUnsavedConversations(NotebookStore& store, const KeptTitles& titles);

}  // namespace corvelo::database
