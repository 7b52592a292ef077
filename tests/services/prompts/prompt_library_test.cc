/*
 * Tests how prompt titles map to ".txt" file names, which titles are refused, which files in a
 * folder are read as prompts, and how PromptLibrary merges the two default prompts with files of
 * the same title. It also covers how writes and removals behave, failures included. The fixture
 * keeps prompt files under dir/prompts. load() hands PromptLibrary::load a folder source that
 * creates the folder before answering, and runs the task to completion.
 */
#include "lib/services/prompts/prompt_library.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "dialogs/ai_settings/translated_test_base.h"
#include "lib/services/prompts/prompt_file_names.h"

namespace corvelo {
namespace {

namespace fs = std::filesystem;
using prompt_file_names::TitleFault;

class PromptLibraryTest : public testing::TranslatedTest {
 protected:
  fs::path folder() const { return dir / "prompts"; }
  // Parent folders are made first, so names such as "sub/inner.txt" can be written.
  void file(const std::string& name, const std::string& content) const {
    fs::create_directories((folder() / name).parent_path());
    dir.write("prompts/" + name, content);
  }
  PromptLibrary::Load load(fs::path where) {
    PromptLibrary::FolderSource source = [where]() -> Task<fs::path> {
      fs::create_directories(where);
      co_return where;
    };
    return runUntilDone(PromptLibrary::load(source, PromptLibrary::defaultPrompts()));
  }
  static std::vector<std::string> titles(const std::vector<PromptEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.title);
    return out;
  }
  // Sorted, so comparisons do not depend on the directory's listing order.
  std::vector<std::string> folderNames() const {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder())) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  VirtualTime time;
};

// Each of the nine characters becomes one "_" and ".txt" is appended. Reading a name back only
// strips ".txt": "a_b_c.txt" gives "a_b_c", not the original title.
TEST(PromptFileNames, NineCharactersAreReplacedAndNothingElse) {
  struct Case {
    const char* title;
    const char* fileName;
  } cases[] = {
      {"a/b:c", "a_b_c.txt"},
      {"<>:/\\|?*\"", "_________.txt"},
      {"Keep  spaces. Dots, and CASE", "Keep  spaces. Dots, and CASE.txt"},
      {"中文 提示", "中文 提示.txt"},
      {"x.txt", "x.txt.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prompt_file_names::fileNameForTitle(c.title), c.fileName) << c.title;
    EXPECT_EQ(prompt_file_names::titleOfFileName(c.fileName),
              std::string(c.fileName).substr(0, std::string(c.fileName).size() - 4));
  }
  // Names without a lowercase ".txt" suffix, or with nothing before it, give an empty title.
  for (const char* name : {"A.TXT", "a.Txt", ".txt", "a.txt.bak", "txt"})
    EXPECT_EQ(prompt_file_names::titleOfFileName(name), "") << name;
  // "a:b" and "a/b" both map to "a_b.txt", so they share a file name; case is kept, so "A:b" does
  // not.
  EXPECT_TRUE(prompt_file_names::sameFileName("a:b", "a/b"));
  EXPECT_FALSE(prompt_file_names::sameFileName("a:b", "A:b"));
}

// C0 controls, DEL and the C1 control U+0085 are refused; a leading dot and consecutive dots
// anywhere are refused as well.
TEST(PromptFileNames, TitlesThatWouldMakeOddFileNamesAreRefused) {
  struct Case {
    std::string title;
    TitleFault fault;
  } cases[] = {
      {"Summary", TitleFault::none},
      {"a.b", TitleFault::none},
      {"é ü 中 \xc2\xa0", TitleFault::none},  // no-break space is ordinary text
      {std::string("a\0b", 3), TitleFault::controlCharacter},
      {"tab\there", TitleFault::controlCharacter},
      {"line\nbreak", TitleFault::controlCharacter},
      {"del\x7f", TitleFault::controlCharacter},
      {"next\xc2\x85line", TitleFault::controlCharacter},
      {".hidden", TitleFault::leadingDot},
      {"..", TitleFault::leadingDot},
      {"a..b", TitleFault::dots},
      {"Wait...", TitleFault::dots},
  };
  for (const auto& c : cases) EXPECT_EQ(prompt_file_names::titleFault(c.title), c.fault) << c.title;
}

// Only regular ".txt" files (that case) with UTF-8 text, not in subfolders; a FIFO is never
// opened (reading it would hang the worker).
TEST_F(PromptLibraryTest, AFolderWithOddFilesListsOnlyReadablePromptFiles) {
  // Of these, only "plain" and "a.b" should be listed. The others have an uppercase suffix,
  // another suffix, Latin-1 bytes, an empty title, a subfolder, a folder named ".txt", a FIFO, a
  // dangling link or no read permission.
  file("plain.txt", "first line\nsecond");
  file("a.b.txt", "dotted");
  file("LOUD.TXT", "upper case suffix");
  file("notes.md", "not a prompt");
  file("latin1.txt", "caf\xe9");
  file(".txt", "no title");
  file("sub/inner.txt", "nested");
  fs::create_directories(folder() / "folder.txt");
  ASSERT_EQ(::mkfifo((folder() / "pipe.txt").c_str(), 0600), 0);
  fs::create_symlink(folder() / "missing", folder() / "dangling.txt");
  file("locked.txt", "unreadable");
  fs::permissions(folder() / "locked.txt", fs::perms::none);

  std::vector<PromptEntry> entries;
  PromptLibrary::readFolder(folder(), entries);
  std::vector<std::string> found = titles(entries);
  std::sort(found.begin(), found.end());
  std::vector<std::string> expected = {"a.b", "plain"};
  // Inserting at index 1 keeps the sorted order: "a.b", "locked", "plain".
  if (::geteuid() == 0) expected.insert(expected.begin() + 1, "locked");  // root reads it anyway
  EXPECT_EQ(found, expected);
  for (const auto& entry : entries) {
    EXPECT_FALSE(entry.isDefault);
    ASSERT_TRUE(entry.filePath);
    EXPECT_EQ(fs::path(*entry.filePath).parent_path(), folder());
    if (entry.title == "plain") {
      EXPECT_EQ(entry.content, "first line\nsecond");
    }
  }
  // Restoring permissions lets the temporary folder be removed afterwards.
  fs::permissions(folder() / "locked.txt", fs::perms::owner_all);
}

TEST_F(PromptLibraryTest, TheDefaultsFollowTheFilesUnlessAFileHasTheirTitle) {
  const auto defaults = PromptLibrary::defaultPrompts();
  ASSERT_EQ(defaults.size(), 2u);
  EXPECT_EQ(defaults[0].title, tr("settings.prompts.default_prompts.translator"));
  EXPECT_EQ(defaults[1].content, tr("settings.prompts.default_prompts.writer_content"));

  // An empty folder gives just the defaults, unchanged: marked default, with no file path.
  PromptLibrary::Load fresh = load(folder());
  EXPECT_EQ(titles(fresh.entries), titles(defaults));
  EXPECT_TRUE(fresh.entries[0].isDefault);
  EXPECT_FALSE(fresh.entries[0].filePath);
  EXPECT_TRUE(folderNames().empty()) << "opening writes no file";

  // A file with the first default's title replaces that default in place, at index 0, and is no
  // longer marked default.
  file(defaults[0].title + ".txt", "my own translator");
  PromptLibrary::Load replaced = load(folder());
  ASSERT_EQ(replaced.entries.size(), 2u);
  EXPECT_EQ(replaced.entries[0].title, defaults[0].title);
  EXPECT_EQ(replaced.entries[0].content, "my own translator");
  EXPECT_FALSE(replaced.entries[0].isDefault);
  EXPECT_EQ(replaced.entries[1].title, defaults[1].title);
}

// One source throws and the other answers a regular file; each failure is written to stderr and
// the defaults are kept.
TEST_F(PromptLibraryTest, AFolderThatCannotBeMadeOrListedLeavesTheDefaults) {
  dir.write("not_a_folder", "");
  PromptLibrary::FolderSource failing = []() -> Task<fs::path> { throw std::runtime_error("no folder"); };
  for (const PromptLibrary::FolderSource& source :
       {failing, PromptLibrary::FolderSource([this]() -> Task<fs::path> { co_return dir / "not_a_folder"; })}) {
    ::testing::internal::CaptureStderr();
    auto loaded = runUntilDone(PromptLibrary::load(source, PromptLibrary::defaultPrompts()));
    EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(titles(loaded.entries), titles(PromptLibrary::defaultPrompts()));
  }
}

// The support folder's "prompts" is made with its missing parents.
TEST_F(PromptLibraryTest, ThePromptsFolderIsMadeInTheSupportFolder) {
  // The variable's prior value is saved and put back, or unset if it was absent, so later tests
  // see the environment unchanged.
  const char* saved = std::getenv("XDG_DATA_HOME");
  std::string before = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", (dir / "deep/data").c_str(), 1);
  fs::path made = runUntilDone(PromptLibrary::promptsFolder());
  saved ? ::setenv("XDG_DATA_HOME", before.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(made.filename(), "prompts");
  EXPECT_TRUE(made.string().starts_with((dir / "deep/data").string()));
  EXPECT_TRUE(fs::is_directory(made));
}

// Writes go through a temporary file and a rename: the content exactly, no line end added,
// nothing else left behind; only the entry's own file is ever replaced.
TEST_F(PromptLibraryTest, WritesReplaceOnlyTheirOwnFile) {
  fs::create_directories(folder());
  auto first = PromptLibrary::writePromptFile(folder(), "a/b", "one", "");
  EXPECT_EQ(first.outcome, PromptLibrary::WriteOutcome::written);
  EXPECT_EQ(first.path, (folder() / "a_b.txt").string());
  EXPECT_EQ(dir.read("prompts/a_b.txt"), "one");

  // Passing the entry's own path lets the write replace its own file.
  auto again = PromptLibrary::writePromptFile(folder(), "a/b", "two", first.path);
  EXPECT_EQ(again.outcome, PromptLibrary::WriteOutcome::written);
  EXPECT_EQ(dir.read("prompts/a_b.txt"), "two");

  // "a:b" maps to the same "a_b.txt", but with no own path it is reported taken and nothing is
  // written.
  auto other = PromptLibrary::writePromptFile(folder(), "a:b", "three", "");
  EXPECT_EQ(other.outcome, PromptLibrary::WriteOutcome::taken);
  EXPECT_EQ(dir.read("prompts/a_b.txt"), "two") << "another prompt's file is not replaced";
  EXPECT_EQ(folderNames(), (std::vector<std::string>{"a_b.txt"}));

  struct Failure {
    std::string title;
    fs::path folder;
    std::string ownPath;
  } failures[] = {
      {std::string(300, 'x'), folder(), ""},                      // longer than a file name may be
      {"p", dir / "missing", ""},                                 // no folder
      {"folder", folder(), (folder() / "folder.txt").string()},  // its own "file" is a folder
  };
  // A non-empty folder at "folder.txt" makes the write onto that name fail.
  fs::create_directories(folder() / "folder.txt" / "inside");
  for (const auto& f : failures) {
    EXPECT_THROW(PromptLibrary::writePromptFile(f.folder, f.title, "x", f.ownPath), std::runtime_error)
        << f.title.substr(0, 10);
  }
  // Failed writes leave no temporary file behind.
  EXPECT_EQ(folderNames(), (std::vector<std::string>{"a_b.txt", "folder.txt"})) << "no temporary file stays";
}

TEST_F(PromptLibraryTest, RemovingAFileThatIsGoneSucceedsAndAFailureIsRaised) {
  file("p.txt", "x");
  PromptLibrary::removePromptFile((folder() / "p.txt").string());
  EXPECT_FALSE(fs::exists(folder() / "p.txt"));
  // A second removal of the now missing file is not an error.
  EXPECT_NO_THROW(PromptLibrary::removePromptFile((folder() / "p.txt").string()));
  file("q.txt/inside", "x");
  // A non-empty folder cannot be removed as a file, so the failure is raised.
  EXPECT_THROW(PromptLibrary::removePromptFile((folder() / "q.txt").string()), std::runtime_error);
}

}  // namespace
}  // namespace corvelo
