/*
 * Gives the app asynchronous access to the notebook store: each store call becomes a job on the
 * single StoreWorker, handed to run as a lambda over the NotebookStore and answered as a Task.
 * initialize sets up the store, restores the kept conversations and documents, and collects the
 * notices in one job. A chain of idle jobs fills the missing search text one record at a time.
 * Each step reads on the worker, makes the text on a pool thread, and stores it through a
 * follow-up job, with SearchTextSteps shared between the service and those pool jobs. Keeping
 * unsaved texts goes through offload, not the worker, so it still works when a store job is stuck.
 */
#include "lib/services/database_service.h"

#include <glib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>

#include "lib/core/async/offload.h"
#include "lib/core/async/scheduler.h"
#include "lib/core/log.h"
#include "lib/core/start_notices.h"
#include "lib/services/database/conversation_aside.h"
#include "lib/services/database/document_tables.h"
#include "lib/services/database/notes_tree.h"
#include "lib/services/database/search_text.h"
#include "lib/services/database/unsaved_conversations.h"
#include "lib/services/readable_error.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/common_util.h"

namespace corvelo {

using database::DbRow;
using database::DocumentTables;
using database::NotebookStore;
using database::NotesTree;

namespace {

// “A”, “B”: the titles a notice names.
std::string quotedList(const std::vector<std::string>& titles) {
  // Example: {"A", "B"} gives “A”, “B”; an empty list gives "".
  std::string text;
  for (const auto& title : titles) text += (text.empty() ? "“" : ", “") + title + "”";
  return text;
}

}  // namespace

DatabaseEnvironment DatabaseEnvironment::app() {
  return DatabaseEnvironment{[] { return CommonUtil::getSupportFilePathDir(); },
                             [](std::string key, std::string value) {
                               return AppSetting::setUserStringConfig(std::move(key),
                                                                      std::move(value));
                             }};
}

database::KeptTitles DatabaseService::keptTitles() {
  // Both the GDateTime and the formatted string are GLib allocations, released just below once the
  // title is made.
  GDateTime* now = g_date_time_new_now_local();
  gchar* time = g_date_time_format(now, "%Y-%m-%d %H:%M");
  // "@title" is left for the store to fill in with the conversation's own.
  std::string conflict = trParams("aichatpage.conflict_copy_title", {{"time", time}});
  g_free(time);
  g_date_time_unref(now);
  return {tr("aichatpage.new_chat"), std::move(conflict)};
}

DatabaseService& DatabaseService::instance() {
  // Made on the first call and destroyed at process exit, which is when the worker's destructor
  // applies its exit bounds.
  static DatabaseService shared(DatabaseEnvironment::app());
  return shared;
}

std::int64_t DatabaseService::callTime() {
  // Microseconds since the epoch on the wall clock given by wallNow.
  return std::chrono::duration_cast<std::chrono::microseconds>(wallNow().time_since_epoch())
      .count();
}

namespace {

// Counts pool jobs making search text across every service in the process. It is decremented even
// when the service has closed, so it reaches zero once all such jobs have ended.
std::atomic<int> stepsMakingText{0};

}  // namespace

// Shared, through a shared_ptr, by the service and its pool jobs, so a job can outlive the
// service. mutex guards service and hook; closed can be read without it.
struct DatabaseService::SearchTextSteps {
  std::mutex mutex;
  // None once the service has closed; the text made then is dropped.
  DatabaseService* service = nullptr;
  std::atomic<bool> closed{false};
  std::function<void()> hook;
};

DatabaseService::DatabaseService(DatabaseEnvironment environment)
    : environment_(std::move(environment)), searchTextSteps_(std::make_shared<SearchTextSteps>()) {
  // Set here because the shared part is made before the service's own address can be stored in it.
  searchTextSteps_->service = this;
}

DatabaseService::~DatabaseService() {
  // A pool job still running after this point no longer posts a follow-up to the destroyed
  // service.
  closeSearchTextSteps();
}

void DatabaseService::closeSearchTextSteps() {
  // Held under the same lock the pool job takes around its post. A follow-up is either posted
  // while the service still exists, or not posted at all.
  std::lock_guard lock(searchTextSteps_->mutex);
  searchTextSteps_->closed = true;
  searchTextSteps_->service = nullptr;
}

void DatabaseService::setSearchTextStepHookForTesting(std::function<void()> hook) {
  std::lock_guard lock(searchTextSteps_->mutex);
  searchTextSteps_->hook = std::move(hook);
}

int DatabaseService::searchTextStepsRunning() {
  return stepsMakingText.load();
}

Task<void> DatabaseService::initialize() {
  Task<std::string> folder = environment_.supportFolder();
  // The support folder is found before the store job, since initialize needs it.
  const std::string support = co_await folder;
  // Made outside the job, so the conflict title carries the time of this start.
  const database::KeptTitles kept = keptTitles();
  struct Start {
    bool createdFirst;
    std::string notebookFolder;
    database::RestoreOutcome conversations;
    database::DocumentsRestoreOutcome documents;
    std::string checksPassedOver;
  };
  // One job: whatever a page asks of the store after it (an editor's document list, say) finds
  // what was kept aside at the last end back in its place.
  Task<Start> start = run<Start>([support, kept](NotebookStore& store) {
    // Restoring inside the set-up job puts conversations before documents, and both before any
    // later job.
    Start done;
    done.createdFirst = store.initialize(support);
    done.notebookFolder = store.basePath().value_or("");
    done.conversations = database::restoreUnsavedConversations(store, kept);
    done.documents = database::restoreUnsavedDocuments(store);
    done.checksPassedOver = store.checksPassedOver();
    return done;
  });
  const Start started = co_await start;
  // Kept for notebookFolder, which then no longer needs the support folder.
  notebookFolder_ = started.notebookFolder;
  if (started.createdFirst) {
    Task<void> record = recordFirstNotebook();
    co_await record;
  }
  // The record is only a cache of checks: they are made again, and the user learns why.
  if (!started.checksPassedOver.empty() && toldPassedOver_.insert(started.checksPassedOver).second)
    start_notices::add({"start_notices.file_passed_over", {{"file", started.checksPassedOver}}});
  std::vector<std::string> titles;
  for (const auto& back : started.conversations.restored) titles.push_back(back.title);
  if (!titles.empty())
    start_notices::add({"start_notices.conversations_restored", {{"titles", quotedList(titles)}}});
  tellUnrestored(started.conversations.kept, "start_notices.conversation_not_restored");
  if (!started.documents.restored.empty())
    start_notices::add(
        {"start_notices.documents_restored", {{"titles", quotedList(started.documents.restored)}}});
  tellUnrestored(started.documents.kept, "start_notices.document_not_restored");
}

void DatabaseService::tellUnrestored(const std::vector<database::UnrestoredFile>& kept,
                                     const char* key) {
  // Each file is told of once per service, keyed by its name, however often initialize runs.
  for (const auto& file : kept)
    if (toldUnrestored_.insert(file.file).second)
      start_notices::add({key, {{"file", file.file}, {"error", readableError(file.error)}}});
}

Task<void> DatabaseService::loadNotebooks() {
  return initializeLocal();
}

Task<void> DatabaseService::initializeLocal() {
  // initializeLocal reports whether it made the first notebook. Only then is the first-notebook
  // setting written.
  Task<bool> scan = run<bool>([](NotebookStore& store) { return store.initializeLocal(); });
  const bool createdFirst = co_await scan;
  if (createdFirst) {
    Task<void> record = recordFirstNotebook();
    co_await record;
  }
}

Task<void> DatabaseService::recordFirstNotebook() {
  // Part of the first run, whose failures are swallowed.
  try {
    // Records "Default" as the last notebook; any std::exception from the setting is dropped.
    Task<bool> stored = environment_.setStringSetting("last_notebook_id", "Default");
    co_await stored;
  } catch (const std::exception&) {
  }
}

Task<std::vector<Notebook>> DatabaseService::getNotebooks() {
  return run<std::vector<Notebook>>([](NotebookStore& store) { return store.getNotebooks(); });
}

Task<std::vector<database::DamagedNotebook>> DatabaseService::getDamagedNotebooks() {
  return run<std::vector<database::DamagedNotebook>>(
      [](NotebookStore& store) { return store.damagedNotebooks(); });
}

Task<std::string> DatabaseService::createNotebook(Notebook notebook) {
  return run<std::string>(
      [notebook](NotebookStore& store) { return store.createNotebook(notebook); });
}

Task<Notebook> DatabaseService::createLocalNotebook(std::string name) {
  return run<Notebook>([name](NotebookStore& store) { return store.createLocalNotebook(name); });
}

Task<void> DatabaseService::selectNotebook(Notebook notebook) {
  return run([this, notebook](NotebookStore& store) {
    // Filling starts for the newly selected database. postWhenIdle replaces a pending idle job, so
    // several quick selections leave only one.
    store.selectNotebook(notebook);
    fillSearchTextWhenIdle();
  });
}

Task<void> DatabaseService::initializeNotebookDb(std::string name) {
  return run([this, name](NotebookStore& store) {
    store.initializeNotebookDb(name);
    fillSearchTextWhenIdle();
  });
}

void DatabaseService::fillSearchTextWhenIdle() {
  // Runs on the worker once no ordinary job has run for kSearchTextQuiet. A later call replaces
  // this one, and it is dropped once the worker stops.
  worker_.postWhenIdle([this] { startSearchTextStep(); }, kSearchTextQuiet);
}

void DatabaseService::startSearchTextStep() {
  // The step making its text now schedules the next one once it has stored it.
  if (searchTextMaking_ || !store_.hasOpenDatabase()) return;
  database::SearchTextRead read;
  try {
    // The callback lets the read stop when a job is waiting, so an app call is not held up by the
    // filling.
    read = database::readOneMissingSearchText(store_.selectedDatabase(),
                                              [this] { return worker_.hasWaitingJobs(); });
  } catch (const std::exception&) {
    return;  // a file locked by another program: its search fills it
  }
  // Nothing is missing, so the chain ends until the next select, init or stored text schedules it
  // again.
  if (!read.found) return;
  if (!read.source) {
    fillSearchTextWhenIdle();  // gave way to a call: read again once the store is quiet
    return;
  }
  std::function<void()> hook;
  {
    std::lock_guard lock(searchTextSteps_->mutex);
    // Copied under the lock, so the pool job uses a hook that cannot change while it runs.
    hook = searchTextSteps_->hook;
  }
  // Cleared only in finishSearchTextStep. While it is set, a second step started by another idle
  // job returns at once.
  searchTextMaking_ = true;
  ++stepsMakingText;
  auto source = std::make_shared<database::SearchTextSource>(std::move(*read.source));
  // The pool's job holds the shared part only: the service may be gone by the time it ends. A
  // text made for a closed service is dropped, and so is the work on it, at its next part.
  detail::runOnWorker(
      [steps = searchTextSteps_, source, hook] {
        // Checked again by makeSearchText during its work, so closing the service cuts a long text
        // short.
        const auto closed = [&steps] { return steps->closed.load(); };
        std::optional<std::string> text;
        try {
          if (!closed()) {
            if (hook) hook();
            text = database::makeSearchText(source->messages, closed);
          }
        } catch (...) {
          // No text (no memory for it, say): the step ends, and the search fills it.
        }
        // Frees the message text on the pool thread. The follow-up job keeps only the rest of the
        // source.
        std::string().swap(source->messages);
        {
          std::lock_guard lock(steps->mutex);
          // A null service means close or the destructor ran: the text is dropped and
          // searchTextMaking_ is left set.
          if (DatabaseService* service = steps->service)
            service->worker_.postIdleFollowUp([service, source, text = std::move(text)]() mutable {
              service->finishSearchTextStep(*source, std::move(text));
            });
        }
        --stepsMakingText;
      },
      [] {});
}

void DatabaseService::finishSearchTextStep(const database::SearchTextSource& source,
                                           std::optional<std::string> text) {
  // With no text (making failed or was cut short), the chain stops here until something calls
  // fillSearchTextWhenIdle again.
  searchTextMaking_ = false;
  if (!text || !store_.hasOpenDatabase()) return;
  try {
    database::storeSearchTextIfUnchanged(store_.selectedDatabase(), source, std::move(*text));
  } catch (const std::exception&) {
    return;  // a file that takes no writes, or is locked by another program: its search fills it
  }
  // Only a stored text schedules the next record, one at a time.
  fillSearchTextWhenIdle();
}

Task<void> DatabaseService::closeCurrentDatabase() {
  return run([](NotebookStore& store) { store.closeCurrentDatabase(); });
}

Task<void> DatabaseService::close() {
  // A second close returns at once.
  if (worker_.stopped()) co_return;
  // Pool jobs stop posting follow-ups before the worker refuses jobs.
  closeSearchTextSteps();
  // The last job taken: once it has answered, the thread is leaving its loop.
  Task<void> closed = closeCurrentDatabase();
  // Called after the close job is queued, so that job still runs while any later job is refused.
  // It also makes the destructor's bound the shorter one.
  worker_.finishAtExit();
  try {
    co_await closed;
  } catch (const std::exception& e) {
    // A failed close is logged, and the thread is still stopped below.
    logLine(std::string("Closing the notebook at exit failed: ") + e.what());
  }
  // Joins the thread; it ends once its queue is empty.
  worker_.stop();
}

namespace {


// The notes tree of a named notebook, switched to inside the same job as its statements.
NotesTree treeOf(NotebookStore& store, const std::string& notebookId) {
  // Every job switches to its own notebook. Jobs run one at a time, so no other job's switch falls
  // between this one and its statements.
  return NotesTree(store.switchDatabase(notebookId), notebookId);
}

DocumentTables documents(NotebookStore& store) {
  // Uses whichever database is selected, not a named notebook.
  return DocumentTables(store.selectedDatabase());
}

}  // namespace

Task<std::vector<Note>> DatabaseService::getNotes(std::string notebookId, std::string parentId,
                                                  std::string order) {
  return run<std::vector<Note>>([notebookId, parentId, order](NotebookStore& store) {
    return treeOf(store, notebookId).getNotes(parentId, order);
  });
}

Task<Note> DatabaseService::getNote(std::string notebookId, std::string id) {
  return run<Note>(
      [notebookId, id](NotebookStore& store) { return treeOf(store, notebookId).getNote(id); });
}

Task<std::string> DatabaseService::insertNote(std::string notebookId, Note note) {
  return run<std::string>([notebookId, note](NotebookStore& store) {
    return treeOf(store, notebookId).insertNote(note);
  });
}

Task<void> DatabaseService::updateNoteTitle(std::string notebookId, std::string id,
                                            std::string title) {
  return run([notebookId, id, title](NotebookStore& store) {
    treeOf(store, notebookId).updateNoteTitle(id, title);
  });
}

Task<std::vector<std::string>> DatabaseService::deleteNote(std::string notebookId,
                                                           std::string id) {
  return run<std::vector<std::string>>(
      [notebookId, id](NotebookStore& store) { return treeOf(store, notebookId).deleteNote(id); });
}

Task<void> DatabaseService::moveNoteToParent(std::string notebookId, std::string id,
                                             std::string parentId) {
  return run([notebookId, id, parentId](NotebookStore& store) {
    treeOf(store, notebookId).moveNoteToParent(id, parentId);
  });
}

Task<std::string> DatabaseService::copyNoteToParent(std::string notebookId, Note note,
                                                    std::string parentId) {
  return run<std::string>([notebookId, note, parentId](NotebookStore& store) {
    return treeOf(store, notebookId).copyNoteToParent(note, parentId);
  });
}

Task<std::optional<std::string>> DatabaseService::getNoteContent(std::string notebookId,
                                                                 std::string id) {
  return run<std::optional<std::string>>([notebookId, id](NotebookStore& store) {
    return treeOf(store, notebookId).getNoteContent(id);
  });
}

Task<std::string> DatabaseService::duplicateNote(std::string notebookId, std::string id,
                                                 std::string parentId) {
  return run<std::string>([notebookId, id, parentId](NotebookStore& store) {
    return treeOf(store, notebookId).duplicateNote(id, parentId);
  });
}

Task<std::vector<Note>> DatabaseService::searchNotes(std::string notebookId, std::string text) {
  return run<std::vector<Note>>([notebookId, text](NotebookStore& store) {
    return treeOf(store, notebookId).searchNotes(text);
  });
}

Task<std::optional<ConversationRecord>> DatabaseService::getConversation(std::string notebookId,
                                                                         std::string id) {
  return run<std::optional<ConversationRecord>>([notebookId, id](NotebookStore& store) {
    return treeOf(store, notebookId).getConversation(id);
  });
}

Task<std::optional<DatabaseService::DecodedConversation>> DatabaseService::getDecodedConversation(
    std::string notebookId, std::string id) {
  return run<std::optional<DecodedConversation>>(
      [notebookId, id](NotebookStore& store) {
        return treeOf(store, notebookId).getDecodedConversation(id);
      });
}

Task<std::string> DatabaseService::keepConversationTextAside(std::string notebookId, std::string id,
                                                             std::string text) {
  // The time is taken at the call, not when the job runs.
  const long long now = wallNowMillis();
  return run<std::string>([notebookId, id, text, now](NotebookStore& store) {
    // Thrown inside the job while the store has no base path yet.
    if (!store.basePath()) throw std::runtime_error("Database path not initialized");
    return database::keepConversationTextAside(*store.basePath(), notebookId, id, text, now);
  });
}

Task<std::string> DatabaseService::keepDocumentTextAside(std::string id, std::string text) {
  const long long now = wallNowMillis();
  return run<std::string>([id, text, now](NotebookStore& store) {
    if (!store.basePath()) throw std::runtime_error("Database path not initialized");
    return database::keepDocumentTextAside(*store.basePath(), id, text, now);
  });
}

Task<std::string> DatabaseService::keepUnsavedConversation(std::string notebookId, std::string id,
                                                           std::string modelId,
                                                           MessageSnapshot messages) {
  const long long keptAt = wallNowMillis();
  // May be found without a store job; the write itself goes through offload, so a stuck worker
  // does not hold it.
  const std::string folder = co_await notebookFolder();
  Task<std::string> write = offload([folder, notebookId, id, modelId, keptAt,
                                     messages = std::move(messages)]() mutable {
    // std::exchange moves the snapshot out and leaves the captured one empty before the list is
    // taken.
    const database::UnsavedConversation kept{notebookId, id, modelId,
                                             std::exchange(messages, {}).list(), keptAt};
    return database::keepUnsavedConversation(folder, kept);
  });
  co_return co_await write;
}

Task<std::string> DatabaseService::notebookFolder() {
  // Known once the store was set up; else (the documents pages set it up within their own
  // jobs) found as that set-up finds it, without a job that a stuck store would hold.
  if (!notebookFolder_.empty()) co_return notebookFolder_;
  Task<std::string> support = environment_.supportFolder();
  co_return NotebookStore::notebookFolderIn(co_await support);
}

Task<std::string> DatabaseService::keepUnsavedDocument(database::UnsavedDocument document) {
  document.keptAtMs = wallNowMillis();
  const std::string folder = co_await notebookFolder();
  Task<std::string> write = offload([folder, document = std::move(document)] {
    return database::keepUnsavedDocument(folder, document);
  });
  co_return co_await write;
}

Task<void> DatabaseService::saveConversation(std::string notebookId, std::string id,
                                             std::string modelId, std::string messages) {
  return run([notebookId, id, modelId, messages](NotebookStore& store) {
    treeOf(store, notebookId).saveConversation(id, modelId, messages);
  });
}

Task<DatabaseService::SaveOutcome> DatabaseService::saveConversationMessages(
    std::string notebookId, std::shared_ptr<database::SaveBase> base, std::string modelId,
    MessageSnapshot messages, database::KeptTitles titles) {
  return run<SaveOutcome>([notebookId, base, modelId, messages = std::move(messages),
                           titles](NotebookStore& store) mutable {
    // Taken out of the job, so that the texts it alone still holds are freed here: the job is
    // let go of on the main loop.
    const std::string text =
        ConversationRecord::encodeMessages(std::exchange(messages, {}).list());
    database::SqliteConnection& db = store.switchDatabase(notebookId);
    NotesTree tree(db, notebookId);
    database::KnownStamps& known = store.knownStamps();
    // The note and stamp the app last read or wrote of this conversation.
    database::SaveBase::Where where = base->get();
    // Compared and written in one transaction: no other writer comes in between.
    SaveOutcome outcome = db.transaction([&] {
      // The remembered stamp comes first, and the tree's stored stamp when none is known.
      auto stored = known.find(db, notebookId, where.noteId);
      if (!stored) stored = tree.conversationStamp(where.noteId);
      SaveOutcome saved;
      // Example: the app holds stamp S. If another writer stored S2 meanwhile, the text becomes a
      // new note N beside it.
      if (*stored == where.stamp)
        tree.saveConversation(where.noteId, modelId, text);
      else
        saved.keptBeside = tree.keepBeside(where.noteId, modelId, text, titles);
      return saved;
    });
    // Later saves then go to N, compared against the stamp of the text just written.
    if (outcome.keptBeside) where.noteId = outcome.keptBeside->id;
    where.stamp = database::stampOf(text, modelId);
    // Remembered so the next save need not read the stamp from the tree.
    known.remember(db, notebookId, where.noteId, where.stamp);
    base->set(std::move(where));
    return outcome;
  });
}

// Document and txt calls all act on the selected notebook, which selectNotebook or initialization
// chose.
Task<std::vector<DbRow>> DatabaseService::getMarkdowns() {
  return run<std::vector<DbRow>>(
      [](NotebookStore& store) { return documents(store).getMarkdowns(); });
}

Task<std::optional<DbRow>> DatabaseService::getMarkdown(std::string id) {
  return run<std::optional<DbRow>>(
      [id](NotebookStore& store) { return documents(store).getMarkdown(id); });
}

Task<DbRow> DatabaseService::createMarkdown(std::string content) {
  return run<DbRow>(
      [content](NotebookStore& store) { return documents(store).createMarkdown(content); });
}

Task<void> DatabaseService::updateMarkdown(std::string id, std::string content) {
  return run([id, content](NotebookStore& store) { documents(store).updateMarkdown(id, content); });
}

Task<void> DatabaseService::deleteMarkdown(std::string id) {
  return run([id](NotebookStore& store) { documents(store).deleteMarkdown(id); });
}

Task<std::vector<DbRow>> DatabaseService::getTxtFolders() {
  return run<std::vector<DbRow>>(
      [](NotebookStore& store) { return documents(store).getTxtFolders(); });
}

Task<DbRow> DatabaseService::createTxtFolder(std::string name) {
  return run<DbRow>(
      [name](NotebookStore& store) { return documents(store).createTxtFolder(name); });
}

Task<std::vector<DbRow>> DatabaseService::getTxtItems(std::string folderId) {
  return run<std::vector<DbRow>>(
      [folderId](NotebookStore& store) { return documents(store).getTxtItems(folderId); });
}

// The item is identified by its folder and position within it.
Task<void> DatabaseService::saveTxtItem(std::string folderId, std::int64_t position,
                                        std::string content) {
  return run([folderId, position, content](NotebookStore& store) {
    documents(store).saveTxtItem(folderId, position, content);
  });
}

Task<void> DatabaseService::deleteTxtFolder(std::string folderId) {
  return run([folderId](NotebookStore& store) { documents(store).deleteTxtFolder(folderId); });
}

Task<DbRow> DatabaseService::renameTxtFolder(std::string folderId, std::string name) {
  return run<DbRow>([folderId, name](NotebookStore& store) {
    return documents(store).renameTxtFolder(folderId, name);
  });
}

}  // namespace corvelo
