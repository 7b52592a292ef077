#pragma once

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>
#include <unordered_set>
#include <vector>

#include "lib/models/conversation_record.h"
#include "lib/models/note.h"
#include "lib/services/database/conversation_stamp.h"
#include "lib/services/database/sqlite_connection.h"

namespace corvelo::database {

// The titles of conversations the store keeps on its own: one that has none, and the copy
// kept beside a conversation another writer changed, "@title" standing for that one's title.
struct KeptTitles {
  KeptTitles(std::string untitledTitle, std::string conflictTitle = "@title")
      : untitled(std::move(untitledTitle)), conflict(std::move(conflictTitle)) {}
  KeptTitles(const char* untitledTitle) : KeptTitles(std::string(untitledTitle)) {}
  std::string untitled;
  std::string conflict;
};

// A conversation stored anew is named as the app names a new one after its first exchange: by
// the first line of its first question, else `untitled`.
std::string conversationTitle(const std::string& messages, const std::string& untitled);

// The operations on one notebook's tree (`titleitems`) and conversations, on its open
// connection. `notebookId` names the notebook in search keys.
class NotesTree {
 public:
  NotesTree(SqliteConnection& db, std::string notebookId)
      : db_(db), notebookId_(std::move(notebookId)) {}

  // `order` is one of "updated_at DESC", "updated_at ASC", "title ASC", "title DESC".
  std::vector<Note> getNotes(const std::string& parentId, const std::string& order);
  Note getNote(const std::string& id);
  std::string insertNote(const Note& note);
  void updateNoteTitle(const std::string& id, const std::string& title);
  // Deletes the note, everything below it and their conversations with their search text, in
  // one transaction; answers the ids of the notes that went (none for an unknown id).
  std::vector<std::string> deleteNote(const std::string& id);
  void moveNoteToParent(const std::string& id, const std::string& parentId);
  std::string copyNoteToParent(const Note& note, const std::string& parentId);
  std::optional<std::string> getNoteContent(const std::string& id);
  std::string duplicateNote(const std::string& id, const std::string& parentId);
  std::vector<Note> searchNotes(const std::string& text);
  std::optional<ConversationRecord> getConversation(const std::string& id);
  // The row with its messages container decoded: `messages` holds the decoded array; a
  // container that is not one keeps its text in `record.messages` (and `messages` is
  // discarded), else that text is left empty. Read in place and decoded once, with no copy of
  // the container's text.
  struct DecodedConversation {
    ConversationRecord record;
    nlohmann::ordered_json messages;
    StoredStamp stamp;  // what the row held, for the saves that follow
  };
  std::optional<DecodedConversation> getDecodedConversation(const std::string& id);
  void saveConversation(const std::string& id, const std::string& modelId,
                        const std::string& messages);
  // What the note's conversation row holds now (StoredStamp::present false: no row).
  StoredStamp conversationStamp(const std::string& id);

  // A conversation stored as one of its own, never over what the notebook holds.
  struct Beside {
    std::string id;
    std::string title;
  };
  // Stores the messages as a new conversation beside the note's (in its folder, titled by
  // `titles.conflict`), or at the top level titled by the first question (else
  // `titles.untitled`) when the note is gone or a folder. The Beside's title is the note's own.
  Beside keepBeside(const std::string& noteId, const std::string& modelId,
                    const std::string& messages, const KeptTitles& titles);

 private:
  void refuseCopyIntoOwnSubtree(const Note& note, const std::string& parentId);
  std::string copyRecursively(const Note& note, const std::string& parentId,
                              std::unordered_set<std::string>& involved);
  std::vector<Note> readNotes(const std::string& sql, const std::vector<SqlArg>& args);
  void insertRow(const std::string& table, const DbRow& row);

  SqliteConnection& db_;
  std::string notebookId_;
};

}  // namespace corvelo::database
