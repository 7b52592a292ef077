#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/async/timer.h"
#include "lib/models/ai_model.h"
#include "lib/services/ai/all_ai_service.h"
#include "lib/services/ai/chat_stream.h"
#include "lib/services/database/conversation_stamp.h"
#include "lib/services/database/notes_tree.h"
#include "lib/services/message_snapshot.h"
#include "lib/services/streamed_answer.h"

namespace corvelo {

class DatabaseService;

// The working copy of one conversation: loads its messages, sends prompts through its own
// AllAIService, grows the answer chunk by chunk, reports each change and saves the list back.
// The question is saved as it is sent and the answer while it streams (at most once every
// kStreamSaveInterval) and again at its end, so an app that dies mid-answer loses at most the
// last interval of it; the question is stored marked as waiting for its answer until that has
// ended, so that the next load can tell an exchange the app's death cut short. A save that
// fails keeps the list in memory and is tried again. A save never writes over a stored
// conversation that another writer changed since this copy was read or written: the list is
// kept as a conversation of its own beside it, which this copy goes on with. A notebook
// that another program holds locked at the load is waited for; nothing is saved before the
// stored messages have been read. Made shared: a streaming answer, or a
// conversation that holds changes the store has not taken, keeps its working copy alive until
// it is saved, even after the page has let go of it.
class Conversation : public std::enable_shared_from_this<Conversation> {
 public:
  using UpdateCallback =
      std::function<void(const std::string& noteId, bool finished, const std::string& modelId)>;
  // A save that failed after the last one that succeeded: the readable error.
  using SaveFailureCallback =
      std::function<void(const std::string& noteId, const std::string& error)>;
  // The notebook is locked by another program: the load waits for it (told once).
  using NotebookBusyCallback = std::function<void(const std::string& noteId)>;
  // The stored conversation was changed by another writer since this copy read it: the
  // copy's messages are kept as a conversation of their own (`keptAs`, titled `title`),
  // which the copy goes on with; the stored one stays as the other writer left it.
  using KeptBesideCallback = std::function<void(
      const std::string& noteId, const std::string& keptAs, const std::string& title)>;

  // What the page is told besides onUpdate; none of them: nobody is told.
  struct Listeners {
    SaveFailureCallback onSaveFailure{};
    NotebookBusyCallback onNotebookBusy{};
    KeptBesideCallback onKeptBeside{};
  };

  struct Dependencies {
    DatabaseService* database = nullptr;                             // none: the store's instance
    std::function<std::unique_ptr<AllAIService>()> makeAIService{};  // none: the app's
    Listeners listeners{};
  };

  // Starts loading without waiting for it.
  static std::shared_ptr<Conversation> create(std::string noteId, std::string notebookId,
                                             UpdateCallback onUpdate);
  static std::shared_ptr<Conversation> create(std::string noteId, std::string notebookId,
                                             UpdateCallback onUpdate, Dependencies deps);

  Task<void> sendMessage(std::string text, AIModel model);
  void cancel();
  // Ends the running answer where it is: what has arrived stays and is saved. An answer of
  // which nothing has arrived yet goes with its question, as with cancel().
  void stop();
  // The app's end: a running answer ends where it is, marked as cut short, and is saved; the
  // task ends once that save has been written. Without a running answer only changes that a
  // failed save left, or that a save still on its way holds, are saved. Should the store fail
  // that save, or not answer it within kExitSaveLimit, the conversation is kept in a file of
  // its own that the next start puts back (DatabaseService::keepUnsavedConversation).
  Task<void> endForClose();
  static constexpr Duration kExitSaveLimit = std::chrono::seconds(1);
  Task<void> deleteMessage(int64_t index);
  Task<void> clearMessages();
  // The conversation was deleted: a running answer ends, and nothing of it is saved any more,
  // neither by a retry nor at the app's end (where it would be kept aside and brought back).
  void discard();

  const std::string& noteId() const { return noteId_; }
  const std::string& notebookId() const { return notebookId_; }
  const std::vector<nlohmann::ordered_json>& messages() const { return messages_; }
  bool isProcessing() const { return isProcessing_; }
  // Epoch milliseconds of the last change, when there was one.
  std::optional<int64_t> updatedAt() const { return updatedAt_; }
  int64_t maxHistory() const { return maxHistory_; }
  const std::string& modelId() const { return modelId_; }
  // True once the first load has finished, whatever it found.
  bool loaded() const { return loaded_; }
  // The load waits for another program's lock on the notebook.
  bool waitsForNotebook() const { return waitsForNotebook_; }
  // The last save failed: the messages in memory are newer than the stored ones. They are
  // saved again with the next change, every kSaveRetryInterval and when the app ends.
  bool hasUnsavedChanges() const { return unsaved_; }
  // A save has been handed to the store, which has not answered it yet.
  bool hasSavesInFlight() const { return savesInFlight_ > 0; }

  static constexpr const char* kAnswerFailed =
      "Error: Failed to get response from AI service. Please try again later.";
  static constexpr const char* kRefusalKey = "aichatpage.errors.unauthorized_usage_mode";
  // Appended to an answer that the app's end cut short.
  static constexpr const char* kCutShortKey = "aichatpage.answer_cut_short";
  static constexpr Duration kStreamSaveInterval = std::chrono::seconds(1);
  static constexpr Duration kSaveRetryInterval = std::chrono::seconds(5);
  // How often a load that found the notebook locked by another program tries again.
  static constexpr Duration kBusyRetryInterval = std::chrono::seconds(1);
  // Stored on a question while its answer runs; found at a load, the app died meanwhile.
  static constexpr const char* kAnswerPending = "answerPending";
  // The answer put under a question whose answer never began.
  static constexpr const char* kNoAnswerKey = "aichatpage.answer_never_came";
  // The note added when the stored messages could not be read: kept aside in a file ("{file}")
  // and saving goes on, or no copy could be made and nothing of this conversation is saved.
  static constexpr const char* kHistorySetAsideKey = "aichatpage.errors.history_set_aside";
  static constexpr const char* kHistoryUnreadableKey = "aichatpage.errors.history_unreadable";

 private:
  Conversation(std::string noteId, std::string notebookId, UpdateCallback onUpdate,
              Dependencies deps);

  static Task<void> initialize(std::shared_ptr<Conversation> self);
  // False when the notebook was locked by another program: nothing was read, try again.
  static Task<bool> loadMessages(std::shared_ptr<Conversation> self);
  static Task<void> send(std::shared_ptr<Conversation> self, std::string text, AIModel model);
  static Task<void> saveConversation(std::shared_ptr<Conversation> self);
  static Task<void> setStoredTextAside(std::shared_ptr<Conversation> self, std::string text);
  // The app's end found the store not taking the conversation: a file of its own keeps it.
  static Task<void> keepAside(std::shared_ptr<Conversation> self);
  // Puts the stored messages (role and content of each) before those made meanwhile, made
  // ready and shared with the saves on a worker. An exchange the app's death cut short is
  // marked as one; true when there was one.
  static Task<bool> adoptStored(std::shared_ptr<Conversation> self, nlohmann::ordered_json stored);
  // The running exchange has ended, one way or another: its question waits no more.
  void endExchange();
  void saveFailed(std::shared_ptr<Conversation> self, const std::string& error);
  // Another writer changed the stored conversation: this one was kept beside it.
  void movedTo(const database::NotesTree::Beside& kept);

  uint64_t append(nlohmann::ordered_json message);
  // The position of the message with that handle, or none once it is gone.
  std::optional<size_t> find(uint64_t handle) const;
  void removeAt(size_t index);
  // The message at index, to be changed in place: what saves kept of it goes.
  nlohmann::ordered_json& edit(size_t index);
  // Adds to the running answer's text (which must be the one streamed so far).
  void extendAnswer(size_t index, std::string_view piece);
  // The running answer grows no more (its text stays shared with the saves).
  void answerEnded();
  void notify(bool finished, const std::string& modelId);
  // Ends the running answer's stream and its pending stream save; no handler runs after it.
  void endStream();
  // A save of the growing answer, unless one is due already.
  void scheduleStreamSave();
  // What is saved: the messages without the running answer while nothing of it has arrived.
  // Taken in time independent of the texts' lengths, after the first save of each message.
  MessageSnapshot savedMessages();
  // Every message as it is now, shared as savedMessages shares them.
  MessageSnapshot snapshot(bool withoutPendingAnswer);

  std::string notebookId_;
  std::string noteId_;
  UpdateCallback onUpdate_;
  Listeners listeners_;
  std::vector<nlohmann::ordered_json> messages_;
  std::vector<uint64_t> handles_;  // one per message, never reused
  // What the saves share of each message, by handle: an immutable copy made at the first save
  // after it changed. Every change of a message in place goes through edit().
  std::unordered_map<uint64_t, MessageSnapshot::Entry> saved_;
  // The text of the last streamed answer (`streamedHandle_`), as long as its content is the
  // text that streamed: the saves share its blocks rather than copy it. Its content changes
  // through extendAnswer() only; whatever replaces it lets this go first.
  std::unique_ptr<StreamedAnswer> streamed_;
  uint64_t streamedHandle_ = 0;
  uint64_t nextHandle_ = 1;
  int64_t maxHistory_ = 10;
  std::string modelId_;
  std::string platform_;
  std::string appVersion_;
  std::optional<int64_t> updatedAt_;
  bool isProcessing_ = false;
  bool loaded_ = false;
  bool waitsForNotebook_ = false;
  // Where the conversation is stored and what its row held at the last read or write.
  std::shared_ptr<database::SaveBase> saveBase_;
  // A save asked for before the stored messages were read waits for them, so that it can
  // never write the new exchange over the conversation's earlier messages.
  bool saveAfterLoad_ = false;
  // Set when saving would write over stored messages that could not be read and have no copy,
  // or when the conversation was deleted.
  bool savesWithheld_ = false;
  bool unsaved_ = false;
  int savesInFlight_ = 0;
  uint64_t changeSerial_ = 0;  // moves on with every save asked for
  Timer saveRetry_;
  uint64_t sendSerial_ = 0;  // moves on with every send and cancel
  std::unique_ptr<AllAIService> aiService_;
  DatabaseService* database_;
  ChatStreamSubscription subscription_;
  bool streaming_ = false;
  uint64_t answerHandle_ = 0;  // the running (or last) answer
  uint64_t questionHandle_ = 0;
  Timer streamSave_;
};

}  // namespace corvelo
