#pragma once
// The documents pages' way to the notebook store (the markdown editor, the text storage page
// and its grids). Every operation is the store's preamble and its statements in one store job
// on the first notebook, and operations run one after another in the order they were asked
// for, also across pages: a save that a page hands over as it goes lands before anything the
// next page reads or writes. The app's close waits until what is queued has been written, for
// kExitWriteLimit at most: a document text the store has not taken by then (or refused) is
// kept aside (UnconfirmedDocuments) instead of lost with the process.

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "lib/core/async/scheduler.h"
#include "lib/core/async/task.h"
#include "lib/screens/markdown_editor/unconfirmed_documents.h"
#include "lib/services/database_service.h"
#include "lib/services/shell/app_lifecycle.h"

namespace corvelo {

class DocumentStore : public AppLifecycleObserver {
 public:
  using Tables = database::DocumentTables;
  // Most of the close's own bound (AppCloser::kCloseLimit): a loaded machine may need it.
  static constexpr Duration kExitWriteLimit = std::chrono::seconds(2);

  explicit DocumentStore(DatabaseService& service);
  ~DocumentStore() override;
  DocumentStore(const DocumentStore&) = delete;
  DocumentStore& operator=(const DocumentStore&) = delete;

  // Over the app's store; it holds the app's close until its queue is written.
  static DocumentStore& shared();

  // A column of a row as text: "" for a missing or null value.
  static std::string textOf(const database::DbRow& row, const char* column);
  // A store failure as the pages show it: "Exception: " and its message, or for a folder,
  // file or damaged notebook the sentence that names it.
  static std::string errorText(const std::exception& error);

  // The notice naming the notebook files that the last scan skipped as damaged, one line
  // each; "" when it skipped none. Runs after every operation asked for before it.
  Task<std::string> skippedNotebooksNotice();

  // Runs work on the first notebook's tables after every operation asked for before it.
  // With no notebook, noNotebook (when given) is the failure; else the tables' own.
  template <typename T>
  Task<T> run(std::function<T(Tables&)> work, std::string noNotebook = {}) {
    auto queue = queue_;
    Turn turn{queue};
    co_await turn;
    Release release{queue};
    Task<T> job = service_.onFirstNotebook<T>(std::move(work), std::move(noNotebook));
    if constexpr (std::is_void_v<T>) {
      co_await job;
    } else {
      co_return co_await job;
    }
  }

  // Copies a document's stored text into a file of its own (see
  // DatabaseService::keepDocumentTextAside) after every operation asked for before it, and
  // before any asked for after it; answers the file's path.
  Task<std::string> keepTextAside(std::string id, std::string text);

  // Ends once every operation asked for so far has ended.
  Task<void> drained();
  // Operations asked for that have not ended yet.
  int outstanding() const { return queue_->outstanding; }

  // The editor's document texts on their way to the store.
  UnconfirmedDocuments& unconfirmed() { return unconfirmed_; }

  // A page's reaction to the app's end: its pending typing handed over by flush, then
  // everything queued written (or, past kExitWriteLimit, the texts not taken kept aside),
  // before the close goes on.
  Task<void> writeOnDetach(AppLifecycleState state, std::function<void()> flush);

  Task<void> didChangeAppLifecycleState(AppLifecycleState state) override;

 private:
  struct Queue {
    bool busy = false;
    int outstanding = 0;
    std::deque<std::coroutine_handle<>> waiting;
  };
  // Waits until no earlier operation runs.
  struct Turn {
    std::shared_ptr<Queue> queue;
    bool await_ready() noexcept;
    void await_suspend(std::coroutine_handle<> waiter);
    void await_resume() const noexcept {}
  };
  // Hands the turn on when the operation ends, whether it failed or not.
  struct Release {
    std::shared_ptr<Queue> queue;
    ~Release();
  };

  DatabaseService& service_;
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  UnconfirmedDocuments unconfirmed_{service_};
  bool observing_ = false;
};

}  // namespace corvelo
