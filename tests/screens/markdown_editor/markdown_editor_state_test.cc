// The editor's behaviour on virtual time against a real notebook in a temporary folder.
#include "lib/screens/markdown_editor/markdown_editor_state.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <nlohmann/json.hpp>

#include "lib/core/async/glib_scheduler.h"
#include "lib/core/start_notices.h"
#include "lib/services/database/unsaved_documents.h"

#include "screens/markdown_editor/temp_notebook.h"
#include "ui/app_texts.h"
#include "utils/settings_test_base.h"

namespace corvelo {
namespace {

using namespace std::chrono_literals;
using Documents = std::vector<std::string>;

class EditorTest : public testing::SettingsTestBase {
 public:
  // What the pages handed to the store as they went lands before the notebook goes.
  void TearDown() override { notebook.settle(); }
  std::unique_ptr<MarkdownEditorState> open() {
    auto page = std::make_unique<MarkdownEditorState>(
        "MDNew", notebook.store, clipboard, field,
        MarkdownEditorState::Hooks{
            .redraw = [] {},
            .notice = [this](const EditorNotice& notice) { notices.push_back(notice); },
            .confirmDelete = [this]() -> Task<bool> { co_return confirmAnswer; },
            .chooseSavePath = [](SaveFileRequest) -> Task<std::optional<std::string>> {
              co_return std::nullopt;
            },
            .share = [this](const std::string& text) { shared.push_back(text); }});
    page->start();
    settle();
    return page;
  }

  void settle() { notebook.settle(); }

  // The user's typing: the field's text changes and the page hears of it.
  void type(MarkdownEditorState& page, const std::string& text) {
    field.setTextAndSelection(text, {static_cast<long>(text.size()), static_cast<long>(text.size())});
    page.onContentChanged();
  }

  std::string seed(const std::string& content) {
    auto row = runUntilDone(notebook.store.run<database::DbRow>(
        [content](DocumentStore::Tables& tables) { return tables.createMarkdown(content); }));
    return row["id"].get<std::string>();
  }

  std::string contentOf(const std::string& id) {
    return runUntilDone(notebook.store.run<std::string>([id](DocumentStore::Tables& tables) {
      auto row = tables.getMarkdown(id);
      return row ? (*row)["content"].get<std::string>() : std::string("<none>");
    }));
  }

  VirtualTime time;
  testing::TempNotebook notebook;
  MemoryClipboard clipboard;
  MemoryTextController field;
  std::vector<EditorNotice> notices;
  std::vector<std::string> shared;
  bool confirmAnswer = true;
};

// A stray file that sorts before the user's notebook: the documents stay in view, and the
// page names the file once, not at every save.
TEST_F(EditorTest, ADamagedNotebookSortingFirstIsNamedOnceAndTheDocumentsStay) {
  testing::AppTexts texts;  // the notice is read in the user's words
  const std::string id = seed("my document");
  notebook.settle();
  const auto stray = std::filesystem::path(notebook.file("A"));
  std::ofstream(stray, std::ios::binary) << std::string(2048, 'z');
  auto page = open();
  ASSERT_EQ(page->markdowns().size(), 1u);
  EXPECT_EQ(page->markdowns()[0].id, id);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_FALSE(notices[0].success);
  EXPECT_NE(notices[0].message.find("A.covdata"), std::string::npos) << notices[0].message;
  runUntilDone(page->loadMarkdown(id));
  type(*page, "changed");
  time.advance(std::chrono::milliseconds(600));
  settle();
  EXPECT_EQ(contentOf(id), "changed");
  EXPECT_EQ(notices.size(), 1u) << "said once per opening of the page";
  std::ifstream in(stray, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(2048, 'z'));
}

TEST_F(EditorTest, ASaveFollowsHalfASecondAfterTheLastChange) {
  const std::string id = seed("first");
  auto page = open();
  runUntilDone(page->loadMarkdown(id));
  EXPECT_EQ(field.text(), "first");
  EXPECT_EQ(page->currentMarkdownId(), id);

  type(*page, "firs");
  time.advance(300ms);
  type(*page, "first, more");
  time.advance(499ms);
  settle();
  EXPECT_EQ(contentOf(id), "first") << "typing that goes on keeps moving the save";
  EXPECT_EQ(page->currentContent(), "first") << "taken over only by the save";
  time.advance(1ms);
  settle();
  EXPECT_EQ(contentOf(id), "first, more");
  EXPECT_EQ(page->currentContent(), "first, more");
  EXPECT_FALSE(page->autoSavePending());
  ASSERT_EQ(page->markdowns().size(), 1u);
  EXPECT_EQ(page->markdowns()[0].preview, "first, more");
  EXPECT_TRUE(notices.empty());
}

TEST_F(EditorTest, TypingIsStoredInTheDocumentItWasTypedIntoWhateverComesNext) {
  struct Case {
    const char* what;
    std::function<void(EditorTest&, MarkdownEditorState&, const std::string& other)> next;
  };
  const Case cases[] = {
      {"another document is opened",
       [](EditorTest& t, MarkdownEditorState& page, const std::string& other) {
         runUntilDone(page.loadMarkdown(other));
         EXPECT_EQ(t.field.text(), "beta");
       }},
      {"a new document is made",
       [](EditorTest&, MarkdownEditorState& page, const std::string&) { runUntilDone(page.createNewMarkdown()); }},
      {"the page goes", [](EditorTest&, MarkdownEditorState&, const std::string&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string alpha = seed("alpha");
    const std::string beta = seed("beta");
    auto page = open();
    runUntilDone(page->loadMarkdown(alpha));
    type(*page, "alpha, edited");
    time.advance(100ms);
    c.next(*this, *page, beta);
    if (std::string(c.what) == "the page goes") page.reset();
    settle();
    time.advance(2s);
    settle();
    EXPECT_EQ(contentOf(alpha), "alpha, edited");
    EXPECT_EQ(contentOf(beta), "beta") << "never into the document opened next";
    runUntilDone(notebook.store.run<void>([](DocumentStore::Tables& tables) {
      for (const auto& row : tables.getMarkdowns()) tables.deleteMarkdown(row["id"].get<std::string>());
    }));
  }
}

TEST_F(EditorTest, TypingWhileTheNextDocumentLoadsStaysWithTheFirst) {
  const std::string alpha = seed("alpha");
  const std::string beta = seed("beta");
  auto page = open();
  runUntilDone(page->loadMarkdown(alpha));
  Task<void> loading = page->loadMarkdown(beta);
  type(*page, "alpha typed during the load");
  runUntilDone(std::move(loading));
  settle();
  EXPECT_EQ(contentOf(alpha), "alpha typed during the load");
  EXPECT_EQ(field.text(), "beta");
  EXPECT_EQ(page->currentMarkdownId(), beta);
}

TEST_F(EditorTest, TheAppsCloseWaitsUntilPendingTypingIsStored) {
  const std::string id = seed("before");
  auto page = open();
  runUntilDone(page->loadMarkdown(id));
  type(*page, "typed just before closing");
  runUntilDone(AppLifecycle::report(AppLifecycleState::detached));
  // Read from the file, not through the store: the close has already waited for the write.
  EXPECT_EQ(notebook.query("SELECT content FROM markdowns"), std::vector<std::string>{"typed just before closing"});
}

// A store that does not answer when the app ends (a disk that stopped responding): the end
// waits for it no longer than its limit, and the text typed meanwhile is kept aside, to come
// back into its document at the next start, said so. On the real clock: the store's stuck job
// holds a test's virtual one.
TEST_F(EditorTest, TextTypedWhileTheStoreHangsIsKeptAtTheEndAndBackAtTheNextStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Run in the death test's child, which ends with the code of the first check that failed.
  auto child = [this] {
    alarm(20);
    GlibScheduler realClock;
    ScopedScheduler onRealTime(realClock);
    const std::string id = seed("before");
    auto page = open();
    runUntilDone(page->loadMarkdown(id));
    std::promise<void> never;
    std::shared_future<void> stuck = never.get_future().share();
    spawn(notebook.service.onFirstNotebook<void>([stuck](DocumentStore::Tables&) { stuck.wait(); }));
    type(*page, "typed while the store hangs");
    const auto start = std::chrono::steady_clock::now();
    runUntilDone(AppLifecycle::report(AppLifecycleState::detached));
    if (std::chrono::steady_clock::now() - start > DocumentStore::kExitWriteLimit + 1s) _exit(3);
    const auto kept = notebook.dir.path() / "corvelo" / "unsaved_documents";
    if (!std::filesystem::exists(kept) || std::distance(std::filesystem::directory_iterator(kept),
                                                        std::filesystem::directory_iterator()) != 1)
      _exit(4);
    const auto file = std::filesystem::directory_iterator(kept)->path();
    std::ifstream in(file);
    const auto doc = nlohmann::json::parse(in, nullptr, false);
    if (doc["documentId"] != id || doc["text"] != "typed while the store hangs" ||
        doc["baseDigest"] != database::textDigest("before"))
      _exit(5);

    // The next start (a store of its own: this one stays stuck) puts it back into its
    // document, which still holds what the editor had, and says so.
    start_notices::resetForTesting();
    DatabaseService next{DatabaseEnvironment{
        [this]() -> Task<std::string> { co_return notebook.dir.path().string(); },
        [](std::string, std::string) -> Task<bool> { co_return true; }}};
    runUntilDone(next.initialize());
    const auto stored = runUntilDone(next.onFirstNotebook<std::vector<database::DbRow>>(
        [](DocumentStore::Tables& tables) { return tables.getMarkdowns(); }));
    if (stored.size() != 1 || stored[0]["id"] != id ||
        stored[0]["content"] != "typed while the store hangs")
      _exit(6);
    const std::vector<start_notices::Notice> told{
        {"start_notices.documents_restored", {{"titles", "“typed while the store hangs”"}}}};
    if (start_notices::kept() != told || std::filesystem::exists(file)) _exit(7);
    std::fflush(nullptr);
    std::_Exit(0);  // the first store's thread stays stuck
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "kept in .*unsaved_documents");
}

TEST_F(EditorTest, TextTypedWithNoDocumentOpenBecomesOneDocument) {
  auto page = open();
  EXPECT_FALSE(page->currentMarkdownId());
  type(*page, "my notes");
  runUntilDone(page->saveCurrentMarkdown());
  settle();
  EXPECT_EQ(notebook.documents(), Documents{"my notes"}) << "Save keeps what the field holds";
  EXPECT_EQ(field.text(), "my notes");
  ASSERT_TRUE(page->currentMarkdownId());

  type(*page, "my notes, more");
  time.advance(600ms);
  settle();
  EXPECT_EQ(notebook.documents(), Documents{"my notes, more"}) << "later typing goes to that document";

  // The autosave of a fresh page makes the document too, and only one however often it runs.
  page = open();
  type(*page, "draft");
  time.advance(600ms);
  type(*page, "draft 2");
  time.advance(600ms);
  settle();
  EXPECT_EQ(notebook.documents(), (Documents{"draft 2", "my notes, more"}));

  // Typing that the page takes along when it goes.
  time.advance(1s);
  page = open();
  type(*page, "last words");
  page.reset();
  settle();
  EXPECT_EQ(notebook.documents().front(), "last words");
  EXPECT_EQ(notebook.documents().size(), 3u);

  // An empty field makes no document.
  page = open();
  type(*page, "");
  time.advance(600ms);
  settle();
  EXPECT_EQ(notebook.documents().size(), 3u);
}

// A stored text with bytes the field cannot show: the user is told, and where its original
// went once an edit is stored; with no copy made, nothing is stored over it, not even at the
// app's end (where it would be put back over the original at the next start).
TEST_F(EditorTest, TheOriginalOfADamagedTextIsCopiedBeforeAnEditIsStoredOverIt) {
  testing::AppTexts texts;
  struct Case {
    const char* what;
    bool copyRefused;
  };
  for (const Case c : {Case{"the copy is made", false}, Case{"no copy can be made", true}}) {
    SCOPED_TRACE(c.what);
    const auto aside = notebook.dir.path() / "corvelo" / "recovered_documents";
    std::filesystem::remove_all(aside);
    if (c.copyRefused) std::ofstream(aside) << "a file where the folder goes";
    const std::string damaged = std::string("caf\xC3 au lait\0", 13);
    const std::string id = seed(damaged);
    auto page = open();
    notices.clear();
    runUntilDone(page->loadMarkdown(id));
    EXPECT_EQ(field.text(), "caf\xEF\xBF\xBD au lait\xEF\xBF\xBD");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].message, tr("markdown_editor.damaged.shown_replaced"));
    type(*page, field.text() + " edited");
    time.advance(600ms);
    settle();
    type(*page, field.text() + " again");
    runUntilDone(AppLifecycle::report(AppLifecycleState::detached));
    settle();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].success, !c.copyRefused);
    if (c.copyRefused) {
      EXPECT_EQ(contentOf(id), damaged);
      EXPECT_TRUE(std::filesystem::is_regular_file(aside));
      EXPECT_FALSE(std::filesystem::exists(database::unsavedDocumentsFolder(
          (notebook.dir.path() / "corvelo" / "conversations").string())));
    } else {
      EXPECT_EQ(contentOf(id), "caf\xEF\xBF\xBD au lait\xEF\xBF\xBD edited again");
      ASSERT_EQ(std::distance(std::filesystem::directory_iterator(aside), {}), 1);
      const auto file = std::filesystem::directory_iterator(aside)->path();
      EXPECT_NE(notices[1].message.find(file.string()), std::string::npos) << notices[1].message;
      std::ifstream in(file, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
    }
    page.reset();
    std::filesystem::remove_all(aside);
    runUntilDone(notebook.store.run<void>([id](DocumentStore::Tables& tables) { tables.deleteMarkdown(id); }));
  }
}

TEST_F(EditorTest, AFailedSaveIsShownAndNotTakenAsSaved) {
  const std::string id = seed("kept");
  auto page = open();
  runUntilDone(page->loadMarkdown(id));
  notebook.execute("DROP TABLE markdowns");
  type(*page, "lost?");
  time.advance(500ms);
  settle();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_FALSE(notices[0].success);
  EXPECT_EQ(notices[0].title, "Save Markdown Document error");
  EXPECT_EQ(notices[0].message, "Error: Exception: no such table: markdowns");
  EXPECT_EQ(field.text(), "lost?") << "the text stays in the field";

  notices.clear();
  runUntilDone(page->saveCurrentMarkdown());
  ASSERT_EQ(notices.size(), 1u) << "the Save button says so too";
  EXPECT_EQ(notices[0].title, "Save Markdown Document error");

  // Still refused when the app ends: the text is kept aside for the next start.
  runUntilDone(AppLifecycle::report(AppLifecycleState::detached));
  const auto kept = notebook.dir.path() / "corvelo" / "unsaved_documents";
  ASSERT_TRUE(std::filesystem::exists(kept));
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(kept), {}), 1);
  std::ifstream in(std::filesystem::directory_iterator(kept)->path());
  EXPECT_EQ(nlohmann::json::parse(in, nullptr, false)["text"], "lost?");
}

TEST_F(EditorTest, ASaveLandsInTheFirstNotebookAfterAnotherPageOpenedAnother) {
  const std::string id = seed("first notebook");
  auto page = open();
  runUntilDone(page->loadMarkdown(id));
  // The chat page works in a notebook of its own; the store now holds that one open.
  runUntilDone(notebook.service.createLocalNotebook("Zeta"));
  type(*page, "still the first notebook");
  time.advance(500ms);
  settle();
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(contentOf(id), "still the first notebook");
}

TEST_F(EditorTest, DeletingTheOpenDocumentEmptiesTheFieldAndDropsItsPendingSave) {
  const std::string keep = seed("keep me");
  const std::string drop = seed("drop me");
  auto page = open();
  runUntilDone(page->loadMarkdown(drop));
  type(*page, "drop me, edited");

  confirmAnswer = false;
  runUntilDone(page->deleteMarkdown(drop));
  settle();
  EXPECT_EQ(page->markdowns().size(), 2u) << "answering no deletes nothing";

  confirmAnswer = true;
  runUntilDone(page->deleteMarkdown(keep));
  settle();
  EXPECT_EQ(field.text(), "drop me, edited") << "deleting another document leaves the field";
  EXPECT_EQ(page->currentMarkdownId(), drop);

  runUntilDone(page->deleteMarkdown(drop));
  settle();
  time.advance(1s);
  settle();
  EXPECT_EQ(field.text(), "");
  EXPECT_FALSE(page->currentMarkdownId());
  EXPECT_EQ(page->currentContent(), "");
  EXPECT_TRUE(notebook.documents().empty()) << "the deleted document does not come back";
  EXPECT_TRUE(page->markdowns().empty());
}

TEST_F(EditorTest, FormattingWorksOnlyWhileEditingAndRestartsTheAutosave) {
  const std::string id = seed("word");
  auto page = open();
  runUntilDone(page->loadMarkdown(id));
  field.setTextAndSelection("word", {0, 4});
  page->toggleEditMode();
  page->handleFormat("**", "**");
  EXPECT_EQ(field.text(), "word") << "the preview takes no formatting";
  EXPECT_FALSE(page->autoSavePending());
  page->toggleEditMode();
  page->handleFormat("**", "**");
  EXPECT_EQ(field.text(), "**word**");
  EXPECT_EQ(field.selection(), (TextSelection{6, 6}));
  EXPECT_TRUE(page->autoSavePending());
  time.advance(500ms);
  settle();
  EXPECT_EQ(contentOf(id), "**word**");
}

TEST_F(EditorTest, CopyAndShareTakeTheFieldsText) {
  auto page = open();
  field.setTextAndSelection("# Title\n\nSome **bold** words.", {0, 0});
  runUntilDone(page->copyMarkdownToClipboard());
  EXPECT_EQ(clipboard.text, "# Title\n\nSome **bold** words.");
  runUntilDone(page->copyTextToClipboard());
  EXPECT_EQ(clipboard.text, "Title\n\nSome bold words.\n");
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_TRUE(notices[0].success);
  EXPECT_EQ(notices[0].message, "markdown_editor.messages.markdown_copied");
  EXPECT_EQ(notices[1].message, "markdown_editor.messages.text_copied");
  EXPECT_EQ(notices[1].duration, 1s);
  page->shareContent();
  EXPECT_EQ(shared, std::vector<std::string>{"# Title\n\nSome **bold** words."});
}

}  // namespace
}  // namespace corvelo
