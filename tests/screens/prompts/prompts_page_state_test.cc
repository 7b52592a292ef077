/*
 * Drives the prompt editor's state and the prompt sheet's state over a real prompts folder inside
 * the fixture's temporary directory. Hooks count redraws and buffer resets, collect notices and
 * answer the delete question from a flag. A save goes through the title and content buffers, then
 * settle waits until filesIdle reports no file work left, because writes and deletes finish
 * asynchronously. Opening a second page reads the folder again, which is how the tests see what
 * reached the disk. The sheet fixture adds a clipboard, a close counter and a send callback.
 */
#include "lib/screens/prompts/prompts_page_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "dialogs/ai_settings/translated_test_base.h"
#include "lib/screens/prompts/use_prompt_page_state.h"

namespace corvelo {
namespace {

namespace fs = std::filesystem;
using Kind = PromptsPageState::NoticeKind;

// The prompt editor on virtual time over a real prompts folder; the delete question is
// answered by the test.
class PromptsPageTest : public testing::TranslatedTest {
 protected:
  std::unique_ptr<PromptsPageState> openPage() {
    PromptsPageState::Hooks hooks;
    hooks.redraw = [this] { ++redraws; };
    hooks.buffersReset = [this] { ++resets; };
    hooks.notice = [this](Kind kind, const std::string& text) { notices.emplace_back(kind, text); };
    hooks.confirmDelete = [this](std::string title, std::string message) -> Task<bool> {
      questions.emplace_back(title, message);
      co_return confirmDelete;
    };
    // Creates the folder each time it is asked for, so a fresh fixture starts with an empty but
    // existing folder.
    hooks.folder = [this]() -> Task<fs::path> {
      fs::create_directories(folder());
      co_return folder();
    };
    auto page = std::make_unique<PromptsPageState>(std::move(hooks));
    runUntilDone(page->initPrompts());
    return page;
  }
  // Both buffers are set before savePrompt, and the helper settles so the write has finished
  // before any check.
  void save(PromptsPageState& page, const std::string& title, const std::string& content) {
    page.setTitleBuffer(title);
    page.setContentBuffer(content);
    page.savePrompt();
    settle(page);
  }
  void settle(PromptsPageState& page) {
    runLoopUntil([&] { return page.filesIdle(); });
  }
  fs::path folder() const { return dir / "support" / "prompts"; }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder())) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::vector<std::string> titles(const PromptsPageState& page) {
    std::vector<std::string> out;
    for (const auto& e : page.prompts()) out.push_back(e.title);
    return out;
  }
  // Empties the list as it returns it, so each check sees only the notices raised since the last
  // call.
  std::vector<std::pair<Kind, std::string>> takeNotices() { return std::exchange(notices, {}); }
  static std::pair<Kind, std::string> error(const std::string& key) { return {Kind::error, tr(key)}; }

  VirtualTime time;
  bool confirmDelete = true;
  int redraws = 0, resets = 0;
  std::vector<std::pair<Kind, std::string>> notices;
  std::vector<std::pair<std::string, std::string>> questions;
};

// The two defaults live only in memory: nothing is selected (-1) and no file is written.
TEST_F(PromptsPageTest, ANewFolderListsTheTwoDefaultsAndWritesNothing) {
  auto page = openPage();
  EXPECT_FALSE(page->loading());
  EXPECT_TRUE(fs::is_directory(folder()));
  ASSERT_EQ(page->prompts().size(), 2u);
  EXPECT_TRUE(page->prompts()[0].isDefault && page->prompts()[1].isDefault);
  EXPECT_EQ(page->selectedIndex(), -1);
  EXPECT_TRUE(files().empty());
}

TEST_F(PromptsPageTest, ASavedTitleReadsBackWithItsReplacedCharacters) {
  auto page = openPage();
  // The "/" and ":" of "a/b:c" become "_", giving "a_b_c.txt". The new entry follows the two
  // defaults at index 2 and is selected.
  save(*page, "a/b:c", "Summarise this.");
  EXPECT_EQ(page->selectedIndex(), 2);
  EXPECT_EQ(page->prompts()[2].filePath, (folder() / "a_b_c.txt").string());
  EXPECT_EQ(files(), (std::vector<std::string>{"a_b_c.txt"}));
  EXPECT_EQ(dir.read("support/prompts/a_b_c.txt"), "Summarise this.");
  EXPECT_TRUE(takeNotices().empty()) << "a write that succeeds says nothing";

  // Reading the folder again gives the title from the file name, "a_b_c", not the title as typed.
  auto reopened = openPage();
  std::vector<std::string> shown = titles(*reopened);
  EXPECT_NE(std::find(shown.begin(), shown.end(), "a_b_c"), shown.end());
}

// Empty buffers, titles that cannot name a file and titles that name another prompt's file
// change neither the list nor any file.
TEST_F(PromptsPageTest, RefusedSavesChangeNothing) {
  // "a:b" is stored as a_b.txt. createNewPrompt clears the selection, so every case below is a new
  // prompt. "a/b" and "a:b" both map to that same file, and a default's title is taken too.
  auto page = openPage();
  save(*page, "a:b", "first");
  page->createNewPrompt();
  takeNotices();
  struct Case {
    std::string title, content;
    const char* key;
  } cases[] = {
      {"", "text", "settings.prompts.empty_fields_error"},
      {"title", "", "settings.prompts.empty_fields_error"},
      {std::string("nul\0x", 5), "text", "settings.prompts.title_invalid_error"},
      {"bell\a", "text", "settings.prompts.title_invalid_error"},
      {"..", "text", "settings.prompts.title_invalid_error"},
      {".profile", "text", "settings.prompts.title_invalid_error"},
      {"up..here", "text", "settings.prompts.title_invalid_error"},
      {"a/b", "second", "settings.prompts.title_taken_error"},
      {"a:b", "second", "settings.prompts.title_taken_error"},
      {tr("settings.prompts.default_prompts.writer"), "mine", "settings.prompts.title_taken_error"},
  };
  const std::vector<std::string> before = titles(*page);
  for (const auto& c : cases) {
    save(*page, c.title, c.content);
    EXPECT_EQ(takeNotices(), (std::vector{error(c.key)})) << c.title;
    EXPECT_EQ(titles(*page), before) << c.title;
    // A refused save leaves the selection cleared.
    EXPECT_EQ(page->selectedIndex(), -1);
  }
  EXPECT_EQ(files(), (std::vector<std::string>{"a_b.txt"}));
  EXPECT_EQ(dir.read("support/prompts/a_b.txt"), "first");

  // A title and content of one space are accepted: blanks do not count as empty.
  save(*page, " ", " ");  // blanks are text
  EXPECT_TRUE(takeNotices().empty());
  EXPECT_EQ(dir.read("support/prompts/ .txt"), " ");
}

TEST_F(PromptsPageTest, EditingReplacesItsFileAndARenameLeavesTheOldOne) {
  auto page = openPage();
  save(*page, "Draft", "v1");
  save(*page, "Draft", "v2");
  EXPECT_EQ(dir.read("support/prompts/Draft.txt"), "v2");
  // With Draft selected, saving under a new title writes Final.txt and leaves Draft.txt, so a
  // reopened page lists 2 defaults plus 2 files.
  save(*page, "Final", "v3");
  EXPECT_EQ(files(), (std::vector<std::string>{"Draft.txt", "Final.txt"}));
  EXPECT_TRUE(takeNotices().empty());
  auto reopened = openPage();
  EXPECT_EQ(titles(*reopened).size(), 4u);

  // A file that appeared since the load is not overwritten by a new prompt of that name.
  dir.write("support/prompts/Outside.txt", "theirs");
  // Outside.txt appeared after the load. The save is refused, yet the entry stays at the end with
  // its title and no file path.
  reopened->createNewPrompt();
  save(*reopened, "Outside", "mine");
  EXPECT_EQ(takeNotices(), (std::vector{error("settings.prompts.title_taken_error")}));
  EXPECT_EQ(dir.read("support/prompts/Outside.txt"), "theirs");
  EXPECT_EQ(reopened->prompts().back().title, "Outside");
  EXPECT_FALSE(reopened->prompts().back().filePath);
}

TEST_F(PromptsPageTest, AChangedDefaultBecomesAnOrdinaryPrompt) {
  auto page = openPage();
  const std::string translator = page->prompts()[0].title;
  page->selectPrompt(0);
  EXPECT_EQ(page->titleBuffer(), translator);
  EXPECT_EQ(page->contentBuffer(), page->prompts()[0].content);
  // Saving a default under its own title writes a file of that name.
  save(*page, translator, "Translate into Latin.");
  EXPECT_EQ(dir.read("support/prompts/" + translator + ".txt"), "Translate into Latin.");

  auto reopened = openPage();
  // On reload the file takes the default's place: still 2 entries, now marked not default.
  ASSERT_EQ(reopened->prompts().size(), 2u) << "the default is not added a second time";
  auto it = std::find_if(reopened->prompts().begin(), reopened->prompts().end(),
                         [&](const PromptEntry& e) { return e.title == translator; });
  ASSERT_NE(it, reopened->prompts().end());
  EXPECT_FALSE(it->isDefault);
  EXPECT_EQ(it->content, "Translate into Latin.");
}

TEST_F(PromptsPageTest, DeletingAsksThenRemovesTheFileAndTheSelectionFollows) {
  auto page = openPage();
  // The three saves take indices 2, 3 and 4, and each save selects its prompt, leaving Third
  // selected.
  for (const char* title : {"Summary", "Second", "Third"}) {
    page->createNewPrompt();
    save(*page, title, std::string("text of ") + title);
  }
  takeNotices();
  // Defaults first, then Summary (2), Second (3), Third (4, selected).
  confirmDelete = false;
  runUntilDone(page->deletePrompt(2));
  EXPECT_EQ(questions.back().first, tr("settings.prompts.delete_confirm_title"));
  EXPECT_NE(questions.back().second.find("Summary"), std::string::npos);
  // The question's message has its "{0}" placeholder filled with the prompt's title.
  EXPECT_EQ(questions.back().second.find("{0}"), std::string::npos);
  EXPECT_EQ(page->prompts().size(), 5u);

  confirmDelete = true;
  // Removing index 2 moves Third from 4 to 3, and the selection moves with it.
  runUntilDone(page->deletePrompt(2));
  settle(*page);
  EXPECT_EQ(page->selectedIndex(), 3) << "the same prompt stays selected";
  EXPECT_EQ(page->prompts()[3].title, "Third");
  EXPECT_EQ(files(), (std::vector<std::string>{"Second.txt", "Third.txt"}));
  EXPECT_EQ(takeNotices(), (std::vector<std::pair<Kind, std::string>>{{Kind::success, tr("settings.prompts.deleted_success")}}));

  // Deleting the selected prompt clears the selection and both buffers.
  runUntilDone(page->deletePrompt(3));
  settle(*page);
  EXPECT_EQ(page->selectedIndex(), -1);
  EXPECT_EQ(page->titleBuffer(), "");
  EXPECT_EQ(page->contentBuffer(), "");
  EXPECT_EQ(files(), (std::vector<std::string>{"Second.txt"}));

  int asked = static_cast<int>(questions.size());
  // A default prompt is refused before any question is asked.
  runUntilDone(page->deletePrompt(0));
  EXPECT_EQ(static_cast<int>(questions.size()), asked) << "a default prompt cannot be deleted";
}

// Saving and deleting at once still reach the disk in order; a second save of a new title
// is not mistaken for another prompt's file.
TEST_F(PromptsPageTest, FileWorkFollowsTheOrderOfTheUsersActions) {
  auto page = openPage();
  page->setTitleBuffer("Quick");
  page->setContentBuffer("one");
  // Two saves are queued before settling. The file ends with "two" because the writes keep the
  // order of the calls.
  page->savePrompt();
  page->setContentBuffer("two");
  page->savePrompt();
  settle(*page);
  EXPECT_TRUE(takeNotices().empty());
  EXPECT_EQ(dir.read("support/prompts/Quick.txt"), "two");

  page->createNewPrompt();
  page->setTitleBuffer("Brief");
  page->setContentBuffer("gone soon");
  // A save and then a delete of the same new prompt leave no file behind.
  page->savePrompt();
  runUntilDone(page->deletePrompt(page->selectedIndex()));
  settle(*page);
  EXPECT_EQ(files(), (std::vector<std::string>{"Quick.txt"}));

  // A save made just before the page goes still reaches its file.
  page->createNewPrompt();
  page->setTitleBuffer("Last");
  page->setContentBuffer("kept");
  page->savePrompt();
  // The page is destroyed right after a save, and the queued write still lands.
  page.reset();
  runLoopUntil([&] { return fs::exists(folder() / "Last.txt"); });
  EXPECT_EQ(dir.read("support/prompts/Last.txt"), "kept");
}

TEST_F(PromptsPageTest, FailedWritesAndDeletesAreReported) {
  auto page = openPage();
  save(*page, "Blocked", "text");
  fs::remove(folder() / "Blocked.txt");
  // The prompt's file is now a folder, so removing it fails, while the entry is still dropped from
  // the list.
  fs::create_directories(folder() / "Blocked.txt" / "inside");  // its file is now a folder
  ::testing::internal::CaptureStderr();
  runUntilDone(page->deletePrompt(2));
  settle(*page);
  EXPECT_EQ(takeNotices(), (std::vector{error("settings.prompts.delete_file_error")}));
  EXPECT_EQ(page->prompts().size(), 2u);

  fs::remove_all(folder());
  // A file now sits where the folder was, so the save fails. The entry is kept without a file
  // path.
  dir.write("support/prompts", "");  // the folder is gone, a file has its name
  page->createNewPrompt();
  save(*page, "Nowhere", "text");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(takeNotices(), (std::vector{error("settings.prompts.save_file_error")}));
  ASSERT_EQ(page->prompts().size(), 3u) << "the entry stays with its title and content";
  EXPECT_EQ(page->prompts()[2].title, "Nowhere");
  EXPECT_FALSE(page->prompts()[2].filePath);
}

class UsePromptPageTest : public PromptsPageTest {
 protected:
  std::unique_ptr<UsePromptPageState> openSheet(Clipboard& clipboard) {
    UsePromptPageState::Hooks hooks;
    hooks.redraw = [] {};
    hooks.notice = [this](UsePromptPageState::NoticeKind kind, const std::string& text) {
      sheetNotices.emplace_back(kind, text);
    };
    hooks.close = [this] { ++closes; };
    hooks.clipboard = &clipboard;
    hooks.folder = [this]() -> Task<fs::path> {
      fs::create_directories(folder());
      co_return folder();
    };
    // The send callback checks that closes is still 0, so the text is sent before the sheet
    // closes.
    auto sheet = std::make_unique<UsePromptPageState>(std::move(hooks), [this](const std::string& text) {
      sent.push_back(text);
      EXPECT_EQ(closes, 0) << "sent before the sheet closes";
    });
    runUntilDone(sheet->loadPrompts());
    return sheet;
  }

  int closes = 0;
  std::vector<std::string> sent;
  std::vector<std::pair<UsePromptPageState::NoticeKind, std::string>> sheetNotices;
};

// A clipboard that refuses every write, used to produce the copy-failed notice.
struct RefusingClipboard : Clipboard {
  Task<std::optional<std::string>> readText() override { co_return std::nullopt; }
  bool writeText(const std::string&) override { return false; }
};

TEST_F(UsePromptPageTest, SendingClosesTheSheetCopyingKeepsItOpen) {
  dir.write("support/prompts/Mine.txt", "my prompt");
  MemoryClipboard clipboard;
  auto sheet = openSheet(clipboard);
  // One file plus the two defaults; prompts from files are listed first.
  ASSERT_EQ(sheet->prompts().size(), 3u);
  EXPECT_EQ(sheet->prompts()[0].title, "Mine");

  sheet->copyPrompt(sheet->prompts()[0].content);
  EXPECT_EQ(clipboard.text, "my prompt");
  EXPECT_EQ(closes, 0);
  sheet->usePrompt(sheet->prompts()[1].content);
  EXPECT_EQ(sent, (std::vector<std::string>{sheet->prompts()[1].content}));
  EXPECT_EQ(closes, 1);

  RefusingClipboard refusing;
  auto other = openSheet(refusing);
  other->copyPrompt("x");
  using K = UsePromptPageState::NoticeKind;
  // A successful copy gives an info notice, and a refused copy gives an error notice.
  EXPECT_EQ(sheetNotices, (std::vector<std::pair<K, std::string>>{{K::info, tr("settings.prompts.copied_to_clipboard")},
                                                                  {K::error, tr("settings.prompts.copy_failed")}}));
}

}  // namespace
}  // namespace corvelo
