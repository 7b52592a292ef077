#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/core/async/run_until_done.h"
#include "lib/core/start_notices.h"
#include "lib/services/database/store_worker.h"
#include "lib/services/database_service.h"
#include "store_fixture.h"

namespace corvelo {
namespace {

using store_testing::Inspect;
using store_testing::StoreFolder;

// The store's view of the app: a temporary support folder and a settings map.
struct FakeApp {
  StoreFolder folder;
  std::map<std::string, std::string> settings;
  bool failSupportFolder = false;
  bool failSettings = false;

  DatabaseEnvironment environment() {
    return DatabaseEnvironment{[this]() -> Task<std::string> {
                                 if (failSupportFolder)
                                   throw std::runtime_error("no support folder");
                                 co_return folder.support().string();
                               },
                               [this](std::string key, std::string value) -> Task<bool> {
                                 if (failSettings)
                                   throw std::runtime_error("settings store failed");
                                 settings[key] = value;
                                 co_return true;
                               }};
  }
};

Note newNote(const std::string& title, bool folder = false, const std::string& parent = "0") {
  Note note;
  note.title = title;
  note.isFolder = folder ? 1 : 0;
  note.parentId = parent;
  note.content = "";
  note.createdAt = note.updatedAt = database::DateTime::now();
  return note;
}

std::string errorOf(Task<void> task) {
  try {
    runUntilDone(std::move(task));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(StoreService, FirstStartThroughTheServiceRecordsTheLastNotebook) {
  FakeApp app;
  DatabaseService service(app.environment());
  runUntilDone(service.initialize());
  EXPECT_EQ(app.settings["last_notebook_id"], "Default");
  auto notebooks = runUntilDone(service.getNotebooks());
  ASSERT_EQ(notebooks.size(), 1u);
  EXPECT_EQ(notebooks[0].id, "Default");
  auto root = runUntilDone(service.getNotes("Default", "0", "updated_at DESC"));
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].title, "Default");

  app.settings.clear();
  runUntilDone(service.initialize());
  EXPECT_TRUE(app.settings.empty()) << "only a first run writes the setting";
}

// Whatever stands where the store keeps its record of checked notebooks (a FIFO another
// program made, a folder, a link to a device) is passed over at once: the notebooks open, and
// the user is told once.
TEST(StoreService, AnythingButAFileAtTheChecksRecordIsPassedOverAndTold) {
  namespace fs = std::filesystem;
  for (const std::string kind : {"fifo", "folder", "device"}) {
    SCOPED_TRACE(kind);
    FakeApp app;
    const fs::path record = app.folder.support() / "corvelo" / "notebook_checks.json";
    fs::create_directories(record.parent_path());
    if (kind == "fifo") ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
    if (kind == "folder") fs::create_directory(record);
    if (kind == "device") fs::create_symlink("/dev/zero", record);
    start_notices::resetForTesting();
    DatabaseService service(app.environment());
    runUntilDone(service.initialize());
    ASSERT_EQ(runUntilDone(service.getNotebooks()).size(), 1u);
    auto told = start_notices::kept();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].key, "start_notices.file_passed_over");
    EXPECT_NE(told[0].params["file"].find("notebook_checks.json"), std::string::npos);
    runUntilDone(service.initialize());
    EXPECT_EQ(start_notices::kept().size(), 1u) << "told once";
    runUntilDone(service.close());
    start_notices::resetForTesting();
  }
}

TEST(StoreService, FailuresReachTheCaller) {
  FakeApp app;
  DatabaseService service(app.environment());
  EXPECT_EQ(errorOf([](DatabaseService& s) -> Task<void> { co_await s.getNotebooks(); }(service)),
            "Database path not initialized");
  EXPECT_EQ(
      errorOf([](DatabaseService& s) -> Task<void> { co_await s.createMarkdown("x"); }(service)),
      "No database selected");
  app.failSupportFolder = true;
  EXPECT_EQ(errorOf(service.initialize()), "no support folder");
  app.failSupportFolder = false;
  app.failSettings = true;
  EXPECT_EQ(errorOf(service.initialize()), "no error")
      << "a first run's setting failure is swallowed";
  EXPECT_EQ(errorOf([](DatabaseService& s) -> Task<void> {
              co_await s.getNote("Default", "nope");
            }(service)),
            "Note not found");
  // A notebook name from a setting that would leave the notebooks folder.
  EXPECT_EQ(errorOf([](DatabaseService& s) -> Task<void> {
              co_await s.getNotes("../../escape", "0", "title ASC");
            }(service)),
            "Invalid notebook name: a notebook name must not contain \"/\" or a NUL character, "
            "nor be \"..\"");
  EXPECT_FALSE(std::filesystem::exists(app.folder.support() / "escape.covdata"));
}

TEST(StoreService, CallsReturnAtOnceAndResumeOnTheMainLoop) {
  FakeApp app;
  DatabaseService service(app.environment());
  runUntilDone(service.initialize());
  const auto mainThread = std::this_thread::get_id();
  std::thread::id resumedOn;
  auto probe = [](DatabaseService& s, std::thread::id& where) -> Task<std::size_t> {
    auto notes = co_await s.searchNotes("Default", "Default");
    where = std::this_thread::get_id();
    co_return notes.size();
  };
  // Repeated: a worker that resumed callers itself would only show now and then.
  for (int i = 0; i < 50; ++i) {
    Task<std::size_t> task = probe(service, resumedOn);
    EXPECT_FALSE(task.done()) << "the statements run on the store's thread, not in the call";
    EXPECT_EQ(runUntilDone(std::move(task)), 1u);
    EXPECT_EQ(resumedOn, mainThread);
  }
}

// Two pages working on two notebooks at once, neither waiting for the other: every note
// lands in the notebook its call named.
TEST(StoreService, InterleavedCallersNeverWriteIntoTheWrongNotebook) {
  FakeApp app;
  DatabaseService service(app.environment());
  runUntilDone(service.initialize());
  runUntilDone(service.createLocalNotebook("Other"));
  auto page = [](DatabaseService& s, std::string notebook, int count) -> Task<int> {
    int stored = 0;
    for (int i = 0; i < count; ++i) {
      std::string id = co_await s.insertNote(notebook, newNote(notebook + " note"));
      co_await s.saveConversation(notebook, id, "m", "[\"" + notebook + "\"]");
      auto back = co_await s.getConversation(notebook, id);
      if (back && back->messages == "[\"" + notebook + "\"]") ++stored;
    }
    co_return stored;
  };
  std::vector<Task<int>> pages;
  for (int i = 0; i < 3; ++i) {
    pages.push_back(page(service, "Default", 20));
    pages.push_back(page(service, "Other", 20));
  }
  runLoopUntil([&] {
    for (auto& p : pages)
      if (!p.done()) return false;
    return true;
  });
  for (auto& p : pages) EXPECT_EQ(p.result(), 20);
  runUntilDone(service.closeCurrentDatabase());
  Inspect def(app.folder.file("Default"));
  Inspect other(app.folder.file("Other"));
  EXPECT_EQ(def.integer("SELECT count(*) FROM titleitems WHERE title = 'Default note'"), 60);
  EXPECT_EQ(def.integer("SELECT count(*) FROM titleitems WHERE title = 'Other note'"), 0);
  EXPECT_EQ(other.integer("SELECT count(*) FROM titleitems WHERE title = 'Other note'"), 60);
  EXPECT_EQ(other.integer("SELECT count(*) FROM conversations WHERE messages = '[\"Default\"]'"),
            0);
}

TEST(StoreService, OperationsOnTheOpenNotebookFollowCallOrder) {
  FakeApp app;
  DatabaseService service(app.environment());
  runUntilDone(service.initialize());
  runUntilDone(service.createLocalNotebook("Other"));
  // Not awaited one by one: the select, the write and the next select are queued in order.
  Task<void> select = service.selectNotebook(Notebook::local("Default"));
  Task<DatabaseService::DbRow> created = service.createMarkdown("in Default");
  Task<void> away = service.selectNotebook(Notebook::local("Other"));
  Task<std::vector<DatabaseService::DbRow>> listed = service.getMarkdowns();
  runLoopUntil([&] { return listed.done(); });
  EXPECT_TRUE(select.done() && created.done() && away.done());
  EXPECT_TRUE(listed.result().empty());
  runUntilDone(service.selectNotebook(Notebook::local("Default")));
  auto docs = runUntilDone(service.getMarkdowns());
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0]["content"], "in Default");
}

// The app's end: what was asked for before the close is all written, the thread is joined,
// and a call that comes later fails instead of waiting for a thread that is gone.
TEST(StoreService, CloseWritesTheQueueJoinsTheThreadAndRefusesLaterCalls) {
  FakeApp app;
  const int threadsBefore = database::StoreWorker::liveThreads();
  auto service = std::make_unique<DatabaseService>(app.environment());
  runUntilDone(service->initialize());
  EXPECT_EQ(database::StoreWorker::liveThreads(), threadsBefore + 1);
  std::vector<Task<std::string>> inserts;
  for (int i = 0; i < 30; ++i) inserts.push_back(service->insertNote("Default", newNote("queued")));
  runUntilDone(service->close());
  EXPECT_EQ(database::StoreWorker::liveThreads(), threadsBefore);
  for (auto& insert : inserts) EXPECT_TRUE(insert.done());
  EXPECT_EQ(errorOf(service->saveConversation("Default", "x", "m", "[]")),
            DatabaseService::kClosedError);
  runUntilDone(service->close());  // a second close changes nothing
  service.reset();
  Inspect def(app.folder.file("Default"));
  EXPECT_EQ(def.integer("SELECT count(*) FROM titleitems WHERE title = 'queued'"), 30);
  EXPECT_EQ(def.text("PRAGMA integrity_check"), "ok");
}

// Work nobody waits for runs only once the worker has been quiet for its time, after every job
// posted before or meanwhile; a later one takes the place of the one not run yet, and none runs
// once the worker has stopped.
TEST(StoreWorkerIdle, IdleWorkWaitsForQuietAndGivesWayToJobs) {
  using namespace std::chrono_literals;
  std::mutex mutex;
  std::vector<std::string> ran;
  auto record = [&](std::string what) {
    std::lock_guard lock(mutex);
    ran.push_back(std::move(what));
  };
  auto seen = [&] {
    std::lock_guard lock(mutex);
    return ran;
  };
  auto waitFor = [&](size_t count) {
    for (int i = 0; i < 500 && seen().size() < count; ++i) std::this_thread::sleep_for(10ms);
  };
  {
    database::StoreWorker worker;
    std::promise<void> release;
    auto released = release.get_future().share();
    worker.post([&, released] {
      released.wait();
      record("job 1");
    });
    worker.postWhenIdle([&] { record("idle, replaced"); }, 50ms);
    worker.postWhenIdle([&] { record("idle"); }, 50ms);
    worker.post([&] { record("job 2"); });
    EXPECT_TRUE(worker.hasWaitingJobs());
    const auto releasedAt = std::chrono::steady_clock::now();
    release.set_value();
    waitFor(3);
    EXPECT_GE(std::chrono::steady_clock::now() - releasedAt, 50ms);
    EXPECT_EQ(seen(), (std::vector<std::string>{"job 1", "job 2", "idle"}));
    EXPECT_FALSE(worker.hasWaitingJobs());
    worker.postWhenIdle([&] { record("idle after stop"); }, 10s);
    worker.stop();
  }
  EXPECT_EQ(seen().size(), 3u) << "idle work left is dropped at the stop";
}

// A notebook opened with conversations that have no search text yet (saved since, or by
// another program) is answered at once; its text is made once the store has been quiet.
TEST(StoreService, TheSearchTextOfAnOpenedNotebookIsMadeOnceTheStoreIsQuiet) {
  FakeApp app;
  {
    DatabaseService before(app.environment());
    runUntilDone(before.initialize());
    const std::string id = runUntilDone(before.insertNote("Default", newNote("Long")));
    runUntilDone(before.saveConversation("Default", id, "m",
                                         R"([{"role":"user","content":"Findable Words"}])"));
    runUntilDone(before.close());
  }
  Inspect def(app.folder.file("Default"));
  const auto missing = [&] {
    return def.integer(
        "SELECT count(*) FROM conversations c WHERE NOT EXISTS (SELECT 1 FROM "
        "conversation_search_text t WHERE t.conversation_id = c.id)");
  };
  ASSERT_EQ(missing(), 1);
  DatabaseService service(app.environment());
  runUntilDone(service.initialize());
  runUntilDone(service.initializeNotebookDb("Default"));
  EXPECT_EQ(missing(), 1) << "the open did not wait for the text";
  for (int i = 0; i < 500 && missing() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(missing(), 0);
  EXPECT_EQ(def.text("SELECT text FROM conversation_search_text"), "findable words");
  EXPECT_EQ(runUntilDone(service.searchNotes("Default", "findable")).size(), 1u);
}

// Holds an idle step of the store at the point where it has read a conversation and is
// about to make its text, away from the store's worker, until released. Shared with the hook,
// which may outlive the test's own frame in a test that fails.
class StepHold {
 public:
  std::function<void()> hook() {
    return [state = state_] {
      std::unique_lock lock(state->mutex);
      ++state->started;
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return state->released; });
    };
  }
  // The steps that reached the hold so far reach `count`, within a bound.
  bool waitStarted(int count = 1) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(30),
                                    [&] { return state_->started >= count; });
  }
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }
  ~StepHold() { release(); }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Every idle step's text, also that of a store gone meanwhile, is made or dropped.
bool stepsEnded() {
  for (int i = 0; i < 3000 && DatabaseService::searchTextStepsRunning() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return DatabaseService::searchTextStepsRunning() == 0;
}

// A notebook "Default" with one conversation, "Long", that has no search text yet: its
// messages are the words given, then `filler` bytes of other text (several parts of the
// step's read).
struct NotebookWithoutSearchText {
  FakeApp app;
  std::string noteId;
  std::string conversationId;

  explicit NotebookWithoutSearchText(const std::string& words, size_t filler = 0) {
    DatabaseService before(app.environment());
    runUntilDone(before.initialize());
    noteId = runUntilDone(before.insertNote("Default", newNote("Long")));
    runUntilDone(before.saveConversation("Default", noteId, "m", messages(words, filler)));
    runUntilDone(before.close());
    conversationId =
        inspect().text("SELECT id FROM conversations WHERE titleitem_id = ?", {noteId});
  }
  static std::string messages(const std::string& words, size_t filler = 0) {
    nlohmann::json list = nlohmann::json::array({{{"role", "user"}, {"content", words}}});
    if (filler > 0) list.push_back({{"role", "assistant"}, {"content", std::string(filler, 'x')}});
    return list.dump();
  }
  Inspect inspect(const std::string& notebook = "Default") {
    return Inspect(app.folder.file(notebook));
  }
  std::int64_t missing() {
    return inspect().integer(
        "SELECT count(*) FROM conversations c WHERE NOT EXISTS (SELECT 1 FROM "
        "conversation_search_text t WHERE t.conversation_id = c.id)");
  }
  // The text made so far, and whether it was made, within a bound.
  bool waitMade() {
    for (int i = 0; i < 3000 && missing() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return missing() == 0;
  }
  std::string madeWords(size_t length) {
    return inspect().text(
        "SELECT substr(text, 1, ?) FROM conversation_search_text WHERE conversation_id = ?",
        {static_cast<std::int64_t>(length), conversationId});
  }
};

// A store over the notebook whose idle step, once "Default" is open, is held inside the
// making of a text until released.
struct StoreWithHeldStep {
  StepHold hold;
  std::unique_ptr<DatabaseService> service;

  explicit StoreWithHeldStep(NotebookWithoutSearchText& notebook)
      : service(std::make_unique<DatabaseService>(notebook.app.environment())) {
    service->setSearchTextStepHookForTesting(hold.hook());
    runUntilDone(service->initialize());
  }
  // Opens "Default": true once its idle step reached the hold, within a bound.
  bool openAndHold() {
    runUntilDone(service->initializeNotebookDb("Default"));
    return hold.waitStarted();
  }
};

// The idle step makes a long conversation's text away from the store's worker: a call that
// comes meanwhile is answered while the text is still being made.
TEST(StoreService, ACallIsAnsweredWhileTheIdleStepMakesALongConversationsText) {
  NotebookWithoutSearchText notebook("Findable Words", size_t{9} << 20);
  StoreWithHeldStep store(notebook);
  DatabaseService& service = *store.service;
  ASSERT_TRUE(store.openAndHold()) << "the idle step started on the text";
  const auto limit = std::chrono::seconds(10);
  EXPECT_EQ(runUntilDone(service.getNotes("Default", "0", "title ASC"), limit).size(), 2u);
  EXPECT_TRUE(runUntilDone(service.getConversation("Default", notebook.noteId), limit));
  EXPECT_EQ(DatabaseService::searchTextStepsRunning(), 1) << "the text is still being made";
  EXPECT_EQ(notebook.missing(), 1);
  store.hold.release();
  ASSERT_TRUE(notebook.waitMade());
  EXPECT_EQ(notebook.madeWords(14), "findable words");
}

// What was read is stored only over the notebook as it was read: a conversation written
// meanwhile, by the store or by another program, gets the text of its new messages.
TEST(StoreService, AConversationWrittenWhileItsTextIsMadeGetsTheTextOfItsNewMessages) {
  struct Case {
    const char* writer;
    std::function<void(DatabaseService&, NotebookWithoutSearchText&, const std::string&)> write;
  };
  const Case cases[] = {
      {"the store",
       [](DatabaseService& service, NotebookWithoutSearchText& notebook,
          const std::string& messages) {
         runUntilDone(service.saveConversation("Default", notebook.noteId, "m", messages));
       }},
      {"another program",
       [](DatabaseService&, NotebookWithoutSearchText& notebook, const std::string& messages) {
         notebook.inspect().db().execute(
             "UPDATE conversations SET messages = ? WHERE titleitem_id = ?",
             {messages, notebook.noteId});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.writer);
    NotebookWithoutSearchText notebook("Old Words");
    StoreWithHeldStep store(notebook);
    DatabaseService& service = *store.service;
    ASSERT_TRUE(store.openAndHold());
    c.write(service, notebook, NotebookWithoutSearchText::messages("New Words"));
    store.hold.release();
    ASSERT_TRUE(notebook.waitMade());
    EXPECT_EQ(notebook.madeWords(100), "new words");
    EXPECT_EQ(runUntilDone(service.searchNotes("Default", "old words")).size(), 0u);
  }
}

// A search while the idle step makes a text finds everything (it makes what is missing
// itself); the step's text then changes nothing.
TEST(StoreService, ASearchWhileTheIdleStepMakesATextFindsEverything) {
  NotebookWithoutSearchText notebook("Findable Words");
  StoreWithHeldStep store(notebook);
  DatabaseService& service = *store.service;
  ASSERT_TRUE(store.openAndHold());
  EXPECT_EQ(runUntilDone(service.searchNotes("Default", "findable")).size(), 1u);
  store.hold.release();
  ASSERT_TRUE(stepsEnded());
  EXPECT_EQ(runUntilDone(service.searchNotes("Default", "findable")).size(), 1u);
  EXPECT_EQ(notebook.inspect().integer("SELECT count(*) FROM conversation_search_text"), 1);
}

// The text of a notebook that was left meanwhile goes into no other one.
TEST(StoreService, TheTextOfANotebookLeftMeanwhileGoesNowhere) {
  NotebookWithoutSearchText notebook("Findable Words");
  StoreWithHeldStep store(notebook);
  DatabaseService& service = *store.service;
  runUntilDone(service.createLocalNotebook("Other"));
  ASSERT_TRUE(store.openAndHold());
  runUntilDone(service.selectNotebook(Notebook::local("Other")));
  store.hold.release();
  ASSERT_TRUE(stepsEnded());
  runUntilDone(service.getNotebooks());  // after what the step left on the worker
  EXPECT_EQ(notebook.inspect("Other").integer(
                "SELECT count(*) FROM conversation_search_text WHERE conversation_id = ?",
                {notebook.conversationId}),
            0);
  EXPECT_EQ(notebook.missing(), 1);
}

// The store closed or destroyed while an idle step makes its text neither waits for the text
// nor gets it: the step's end touches nothing of the store.
TEST(StoreService, TheStoreEndsWithoutWaitingForTheTextOfAnIdleStep) {
  for (const bool closedFirst : {true, false}) {
    SCOPED_TRACE(closedFirst ? "closed" : "destroyed");
    NotebookWithoutSearchText notebook("Findable Words", size_t{9} << 20);
    const int threadsBefore = database::StoreWorker::liveThreads();
    StoreWithHeldStep store(notebook);
    auto& service = store.service;
    ASSERT_TRUE(store.openAndHold());
    if (closedFirst) runUntilDone(service->close(), std::chrono::seconds(10));
    // Off the test's thread, so that a store that waited for the held step fails the test.
    auto ended = std::async(std::launch::async, [&service] { service.reset(); });
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(database::StoreWorker::liveThreads(), threadsBefore);
    EXPECT_EQ(DatabaseService::searchTextStepsRunning(), 1);
    store.hold.release();
    ended.wait();
    ASSERT_TRUE(stepsEnded());
    EXPECT_EQ(notebook.missing(), 1) << "the text of a store that ended is dropped";
    EXPECT_EQ(notebook.inspect().text("PRAGMA integrity_check"), "ok");
  }
}

TEST(StoreService, StampsOperationsWithTheAppClock) {
  const WallTime start = std::chrono::system_clock::from_time_t(1700000000);
  VirtualTime time(start);
  FakeApp app;
  DatabaseService service(app.environment());
  runUntilDone(service.initialize());
  std::string id = runUntilDone(service.insertNote("Default", newNote("Clocked")));
  runUntilDone(service.updateNoteTitle("Default", id, "First"));
  const auto micros = [](WallTime t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  };
  EXPECT_EQ(runUntilDone(service.getNote("Default", id)).updatedAt.microsecondsSinceEpoch(),
            micros(start));
  time.advance(std::chrono::seconds(90));
  runUntilDone(service.updateNoteTitle("Default", id, "Second"));
  runUntilDone(service.saveConversation("Default", id, "m", "[]"));
  EXPECT_EQ(runUntilDone(service.getNote("Default", id)).updatedAt.microsecondsSinceEpoch(),
            micros(start) + 90'000'000);
  auto conversation = runUntilDone(service.getConversation("Default", id));
  EXPECT_EQ(database::DateTime::parse(conversation->createdAt).microsecondsSinceEpoch(),
            micros(start) + 90'000'000);
}

TEST(StoreService, EveryOperationRoundTrips) {
  FakeApp app;
  DatabaseService service(app.environment());
  runUntilDone(service.initialize());
  runUntilDone(service.loadNotebooks());
  EXPECT_EQ(runUntilDone(service.createNotebook(Notebook::local("Work"))), "Work");
  runUntilDone(service.initializeNotebookDb("Work"));
  std::string folder = runUntilDone(service.insertNote("Work", newNote("Folder", true)));
  std::string note = runUntilDone(service.insertNote("Work", newNote("Chat", false, folder)));
  runUntilDone(service.saveConversation("Work", note, "m", "[1]"));
  runUntilDone(service.updateNoteTitle("Work", note, "Chat 2"));
  EXPECT_EQ(runUntilDone(service.getNote("Work", note)).title, "Chat 2");
  EXPECT_EQ(runUntilDone(service.getNoteContent("Work", note)), "");
  std::string copy = runUntilDone(
      service.copyNoteToParent("Work", runUntilDone(service.getNote("Work", folder)), "0"));
  std::string dup = runUntilDone(service.duplicateNote("Work", note, folder));
  runUntilDone(service.moveNoteToParent("Work", dup, "0"));
  runUntilDone(service.deleteNote("Work", copy));
  auto root = runUntilDone(service.getNotes("Work", "0", "title ASC"));
  std::vector<std::string> titles;
  for (const auto& n : root) titles.push_back(n.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Chat 2 (Copy)", "Default", "Folder"}));
  // The deleted copy of the folder took its copy of the chat with it.
  EXPECT_EQ(runUntilDone(service.searchNotes("Work", "Chat")).size(), 2u);
  EXPECT_EQ(runUntilDone(service.getConversation("Work", dup))->messages, "[1]");

  runUntilDone(service.selectNotebook(Notebook::local("Work")));
  auto txt = runUntilDone(service.getTxtFolders());
  ASSERT_EQ(txt.size(), 1u);
  std::string txtFolder = txt[0]["id"];
  auto second = runUntilDone(service.createTxtFolder("Second"));
  runUntilDone(service.saveTxtItem(txtFolder, 0, "box"));
  EXPECT_EQ(runUntilDone(service.getTxtItems(txtFolder))[0]["content"], "box");
  EXPECT_EQ(runUntilDone(service.renameTxtFolder(second["id"], "Renamed"))["name"], "Renamed");
  runUntilDone(service.deleteTxtFolder(txtFolder));
  EXPECT_EQ(runUntilDone(service.getTxtFolders()).size(), 1u);
  auto md = runUntilDone(service.createMarkdown("# doc"));
  runUntilDone(service.updateMarkdown(md["id"], "# doc 2"));
  EXPECT_EQ((*runUntilDone(service.getMarkdown(md["id"])))["content"], "# doc 2");
  runUntilDone(service.deleteMarkdown(md["id"]));
  EXPECT_TRUE(runUntilDone(service.getMarkdowns()).empty());
  runUntilDone(service.initializeLocal());
  EXPECT_EQ(runUntilDone(service.getNotebooks()).size(), 2u);
}

}  // namespace
}  // namespace corvelo
