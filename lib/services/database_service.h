#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "lib/core/async/main_loop_post.h"
#include "lib/core/async/pending_work.h"
#include "lib/core/async/task.h"
#include "lib/models/conversation_record.h"
#include "lib/models/date_time.h"
#include "lib/models/note.h"
#include "lib/models/notebook.h"
#include "lib/services/database/conversation_stamp.h"
#include "lib/services/database/document_tables.h"
#include "lib/services/database/notebook_store.h"
#include "lib/services/database/notes_tree.h"
#include "lib/services/database/search_text.h"
#include "lib/services/database/sqlite_connection.h"
#include "lib/services/database/store_worker.h"
#include "lib/services/database/unsaved_documents.h"
#include "lib/services/message_snapshot.h"

namespace corvelo {

// What the store takes from the rest of the app: the support folder and the settings store.
struct DatabaseEnvironment {
  std::function<Task<std::string>()> supportFolder;
  std::function<Task<bool>(std::string key, std::string value)> setStringSetting;

  // The app's own: CommonUtil's support folder and AppSetting.
  static DatabaseEnvironment app();
};

// The one owner of the notebook databases. Every operation is one job on the store's own
// worker thread, jobs run whole and in call order, and results come back on the main loop.
class DatabaseService {
 public:
  using DbRow = database::DbRow;

  explicit DatabaseService(DatabaseEnvironment environment);
  ~DatabaseService();
  DatabaseService(const DatabaseService&) = delete;
  DatabaseService& operator=(const DatabaseService&) = delete;

  // The titles of conversations the store keeps on its own, in the app's language: "New
  // Chat", and a copy kept beside a conversation changed elsewhere, with the time.
  static database::KeptTitles keptTitles();

  // The shared instance of the app, made at first use over the app's own environment.
  static DatabaseService& instance();

  // Notebooks. The set-up also puts back the conversations and documents kept at an earlier
  // end because the store could not take them, and notes a start notice of what came back (or
  // could not yet). The app runs it at its start, whichever page opens first.
  Task<void> initialize();
  Task<void> loadNotebooks();
  Task<void> initializeLocal();
  Task<std::vector<Notebook>> getNotebooks();
  // The files of the last scan that are not opened because they are damaged.
  Task<std::vector<database::DamagedNotebook>> getDamagedNotebooks();
  Task<std::string> createNotebook(Notebook notebook);
  Task<Notebook> createLocalNotebook(std::string name);
  Task<void> selectNotebook(Notebook notebook);
  Task<void> initializeNotebookDb(std::string name);
  Task<void> closeCurrentDatabase();
  // The app's end: every job asked for before runs, the open database is closed and the
  // worker thread ends; jobs asked for afterwards fail with kClosedError. The main loop never
  // waits for the worker: the thread is joined once its last job has answered. Should a job
  // not end, the process's exit does not wait for it either (see StoreWorker::finishAtExit).
  Task<void> close();
  static constexpr const char* kClosedError = "The store is closed";

  // Notes tree and conversations of the named notebook.
  Task<std::vector<Note>> getNotes(std::string notebookId, std::string parentId, std::string order);
  Task<Note> getNote(std::string notebookId, std::string id);
  Task<std::string> insertNote(std::string notebookId, Note note);
  Task<void> updateNoteTitle(std::string notebookId, std::string id, std::string title);
  // The note with everything below it and their conversations; answers the ids that went.
  Task<std::vector<std::string>> deleteNote(std::string notebookId, std::string id);
  Task<void> moveNoteToParent(std::string notebookId, std::string id, std::string parentId);
  Task<std::string> copyNoteToParent(std::string notebookId, Note note, std::string parentId);
  Task<std::optional<std::string>> getNoteContent(std::string notebookId, std::string id);
  Task<std::string> duplicateNote(std::string notebookId, std::string id, std::string parentId);
  Task<std::vector<Note>> searchNotes(std::string notebookId, std::string text);
  Task<std::optional<ConversationRecord>> getConversation(std::string notebookId, std::string id);
  // The row with its messages container already decoded on the worker, so that opening a
  // conversation of thousands of messages costs the main loop no parse (see NotesTree).
  using DecodedConversation = database::NotesTree::DecodedConversation;
  Task<std::optional<DecodedConversation>> getDecodedConversation(std::string notebookId,
                                                                  std::string id);
  Task<void> saveConversation(std::string notebookId, std::string id, std::string modelId,
                              std::string messages);
  // The same with the list made whole and encoded on the worker (a long conversation saved
  // while its answer streams costs the main loop no copy of a text), written only over the row
  // `base` stands
  // for: when another writer changed the row since (or made or deleted it), the list is stored
  // as a conversation of its own beside it instead (`keptBeside`), titled like it or, for a
  // conversation that is gone, by its first question (else `titles.untitled`). `base` then tells
  // where the list went and what its row holds.
  struct SaveOutcome {
    std::optional<database::NotesTree::Beside> keptBeside;
  };
  Task<SaveOutcome> saveConversationMessages(std::string notebookId,
                                             std::shared_ptr<database::SaveBase> base,
                                             std::string modelId, MessageSnapshot messages,
                                             database::KeptTitles titles);
  // Copies a conversation's stored text that could not be read into a file of its own (see
  // database/conversation_aside.h); answers its path, throws when it could not be written.
  Task<std::string> keepConversationTextAside(std::string notebookId, std::string id,
                                              std::string text);
  // The same for an editor document the editor cannot show as stored.
  Task<std::string> keepDocumentTextAside(std::string id, std::string text);
  // Keeps a conversation the store could not take in a file of its own beside the notebooks
  // (see database/unsaved_conversations.h), for the next set-up of the store to put back;
  // answers its path. Written by the offload pool, not the store's worker, so that it is kept
  // also while the store does not answer; throws when it could not be written or the store
  // was never set up.
  Task<std::string> keepUnsavedConversation(std::string notebookId, std::string id,
                                            std::string modelId, MessageSnapshot messages);
  // The same for a document of the editor (see database/unsaved_documents.h).
  Task<std::string> keepUnsavedDocument(database::UnsavedDocument document);

  // Documents and text boxes of the notebook open now.
  Task<std::vector<DbRow>> getMarkdowns();
  Task<std::optional<DbRow>> getMarkdown(std::string id);
  Task<DbRow> createMarkdown(std::string content);
  Task<void> updateMarkdown(std::string id, std::string content);
  Task<void> deleteMarkdown(std::string id);
  Task<std::vector<DbRow>> getTxtFolders();
  Task<DbRow> createTxtFolder(std::string name);
  Task<std::vector<DbRow>> getTxtItems(std::string folderId);
  Task<void> saveTxtItem(std::string folderId, std::int64_t position, std::string content);
  Task<void> deleteTxtFolder(std::string folderId);
  Task<DbRow> renameTxtFolder(std::string folderId, std::string name);

  // The documents pages' preamble and operation as one job: the set-up (which closes the open
  // database and scans the folder), the first notebook of the list opened, then work on its
  // document tables, with no other caller's job in between, so a save cannot land in (or
  // miss) a notebook that another page switched to meanwhile. With an empty notebook list
  // the work runs with no database open (its tables answer "No database selected"), unless
  // noNotebook is given: then that is the failure.
  template <typename T>
  Task<T> onFirstNotebook(std::function<T(database::DocumentTables&)> work,
                          std::string noNotebook = {});

  // How long the store has had nothing to do before it makes the open notebook's missing
  // search text, a conversation at a time (each gives way to any operation asked for).
  static constexpr std::chrono::milliseconds kSearchTextQuiet{1000};
  // Tests and benchmarks: runs on the thread that makes an idle step's search text, right
  // before it makes it (a test may hold the step there).
  void setSearchTextStepHookForTesting(std::function<void()> hook);
  // The idle steps whose text is being made now, in the whole process: also those of a store
  // closed or destroyed meanwhile, whose text is then dropped.
  static int searchTextStepsRunning();

 private:
  // From a job on the worker: the open notebook's search text is made while nothing else runs.
  // A step reads a conversation's messages on the worker, makes their text on the offload pool
  // (seconds for one of many megabytes, while the worker takes other calls) and stores it back
  // with a job of the worker, unless something changed the notebook meanwhile.
  void fillSearchTextWhenIdle();
  void startSearchTextStep();
  void finishSearchTextStep(const database::SearchTextSource& source,
                            std::optional<std::string> text);
  // No text made on the offload pool posts to the worker any longer: from the close or the
  // destructor, before the worker stops.
  void closeSearchTextSteps();
  // What the service shares with the text being made on the offload pool, which may outlive
  // it.
  struct SearchTextSteps;
  // Runs job(store) on the worker; the awaiting coroutine resumes on the main loop.
  template <typename T>
  class Job {
   public:
    Job(DatabaseService& service, std::function<T(database::NotebookStore&)> work)
        : service_(service), work_(std::move(work)), calledAt_(callTime()) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) {
      const bool taken = service_.worker_.post([this, waiter, &store = service_.store_] {
        database::ClockOverride clock(calledAt_);
        try {
          if constexpr (std::is_void_v<T>) {
            work_(store);
            outcome_.template emplace<1>();
          } else {
            outcome_.template emplace<1>(work_(store));
          }
        } catch (...) {
          outcome_.template emplace<2>(std::current_exception());
        }
        postToMainLoop([waiter] { waiter.resume(); });
      });
      if (!taken) {
        // A job asked for after the close fails rather than waiting for ever.
        outcome_.template emplace<2>(std::make_exception_ptr(std::runtime_error(kClosedError)));
        postToMainLoop([waiter] { waiter.resume(); });
      }
    }
    T await_resume() {
      pending_.release();
      if (outcome_.index() == 2) std::rethrow_exception(std::get<2>(outcome_));
      if constexpr (!std::is_void_v<T>) return std::move(std::get<1>(outcome_));
    }

   private:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    DatabaseService& service_;
    std::function<T(database::NotebookStore&)> work_;
    std::int64_t calledAt_;
    std::variant<std::monostate, Value, std::exception_ptr> outcome_;
    PendingWork pending_;
  };

  // The app clock's time, in epoch microseconds, on the calling (main loop) thread.
  static std::int64_t callTime();

  // Awaiters and tasks are named rather than temporaries inside co_await: GCC 12 can destroy
  // such temporaries twice.
  template <typename T>
  Task<T> run(std::function<T(database::NotebookStore&)> work) {
    Job<T> job(*this, std::move(work));
    co_return co_await job;
  }
  Task<void> run(std::function<void(database::NotebookStore&)> work) {
    Job<void> job(*this, std::move(work));
    co_await job;
  }

  Task<void> recordFirstNotebook();
  Task<std::string> notebookFolder();
  // Tells once of each kept file that could not be put back (`key` names its kind).
  void tellUnrestored(const std::vector<database::UnrestoredFile>& kept, const char* key);

  DatabaseEnvironment environment_;
  // Main loop only: the notebook folder of the last set-up, and the kept files already told of
  // as not put back.
  std::string notebookFolder_;
  std::set<std::string> toldUnrestored_;
  std::set<std::string> toldPassedOver_;
  // Touched only by jobs on the worker thread.
  database::NotebookStore store_;
  // A step's text is being made (one at a time); touched only by jobs on the worker thread.
  bool searchTextMaking_ = false;
  const std::shared_ptr<SearchTextSteps> searchTextSteps_;
  // Declared last: it dies first, finishing queued jobs while the store still exists.
  database::StoreWorker worker_;
};

template <typename T>
Task<T> DatabaseService::onFirstNotebook(std::function<T(database::DocumentTables&)> work,
                                         std::string noNotebook) {
  Task<std::string> folder = environment_.supportFolder();
  const std::string support = co_await folder;
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  struct Outcome {
    bool createdFirst = false;
    std::optional<Value> value;
    std::exception_ptr error;
  };
  Task<Outcome> job = run<Outcome>([support, work, noNotebook](database::NotebookStore& store) {
    Outcome outcome;
    outcome.createdFirst = store.initialize(support);
    try {
      auto notebooks = store.getNotebooks();
      if (notebooks.empty() && !noNotebook.empty()) throw std::runtime_error(noNotebook);
      if (!notebooks.empty()) store.selectNotebook(notebooks.front());
      database::DocumentTables tables(store.selectedDatabase());
      if constexpr (std::is_void_v<T>) {
        work(tables);
        outcome.value.emplace();
      } else {
        outcome.value.emplace(work(tables));
      }
    } catch (...) {
      outcome.error = std::current_exception();
    }
    return outcome;
  });
  Outcome outcome = co_await job;
  if (outcome.createdFirst) {
    Task<void> record = recordFirstNotebook();
    co_await record;
  }
  if (outcome.error) std::rethrow_exception(outcome.error);
  if constexpr (!std::is_void_v<T>) co_return std::move(*outcome.value);
}

}  // namespace corvelo
