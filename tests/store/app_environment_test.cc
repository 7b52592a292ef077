/*
 * Runs DatabaseService against the app's own environment, with XDG_DATA_HOME and the settings file
 * pointed into a temporary folder. A first start creates the Default notebook and records it as
 * the last one used. A notebook file made read-only is still read in full, while every write is
 * refused with ReadOnlyDatabaseError and leaves its bytes, mode and journal as they were. This
 * holds even when a crashed transaction's journal lies beside the file.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "fixtures/temp_dir.h"
#include "lib/core/async/run_until_done.h"
#include "lib/services/database_service.h"
#include "lib/services/readable_error.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/settings_store.h"

namespace corvelo {
namespace {

// The store over the app's own support folder and settings store, both in a temporary folder.
class StoreAppEnvironment : public ::testing::Test {
 protected:
  // Saves any existing XDG_DATA_HOME so the destructor can restore it, then points it and the
  // settings file into dir_ before any test body runs, so the store and settings resolve under the
  // temporary folder.
  StoreAppEnvironment() {
    if (const char* old = std::getenv("XDG_DATA_HOME")) oldDataHome_ = old;
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    SettingsStore::useFileForTesting(dir_ / "settings.json");
  }
  // Flushes pending settings writes while the test file is still in use, swallowing any error
  // because a destructor must not throw. It then detaches the settings file and restores the
  // variable, or unsets it if it was absent before.
  ~StoreAppEnvironment() override {
    try {
      runUntilDone(runUntilDone(SettingsStore::shared())->flush());
    } catch (...) {
    }
    SettingsStore::useFileForTesting({});
    if (oldDataHome_)
      setenv("XDG_DATA_HOME", oldDataHome_->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
  }

  testing::TempDir dir_;
  // Empty when XDG_DATA_HOME was unset at construction; the destructor then unsets it instead of
  // restoring a value.
  std::optional<std::string> oldDataHome_;
};

TEST_F(StoreAppEnvironment, FirstStartUsesTheSupportFolderAndTheSettingsStore) {
  DatabaseService service(DatabaseEnvironment::app());
  runUntilDone(service.initialize());
  // The support folder lies under XDG_DATA_HOME as com.corvelo.corvelo/corvelo, and notebooks live
  // in its conversations folder as <id>.covdata.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.path() / "com.corvelo.corvelo" / "corvelo" /
                                               "conversations" / "Default.covdata"));
  // The first start also records the new notebook as last used, through the settings file the
  // fixture set up.
  EXPECT_EQ(runUntilDone(AppSetting::getUserStringConfig("last_notebook_id", "none")), "Default");
  EXPECT_EQ(runUntilDone(service.getNotebooks()).size(), 1u);
}

std::string bytesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Masks to the permission, setuid, setgid and sticky bits so the file-type bits do not spoil the
// comparison with 0400; a failed stat leaves info zeroed and yields 0.
unsigned modeOf(const std::filesystem::path& file) {
  struct stat info {};
  ::stat(file.c_str(), &info);
  return info.st_mode & 07777;
}

// Run as root here, where the kernel would let any write through: what is checked is that the
// app itself neither widens the mode nor writes.
TEST_F(StoreAppEnvironment, ANotebookMadeReadOnlyIsBrowsedButNeverWritten) {
  const auto file =
      dir_.path() / "com.corvelo.corvelo" / "corvelo" / "conversations" / "Default.covdata";
  std::string noteId;
  {
    // This first service writes the note while the file is still writable and is closed before the
    // mode change, so no connection stays open on it.
    DatabaseService service(DatabaseEnvironment::app());
    runUntilDone(service.initialize());
    Note note;
    note.title = "Kept";
    note.content = "";
    note.createdAt = note.updatedAt = database::DateTime::now();
    noteId = runUntilDone(service.insertNote("Default", note));
    runUntilDone(
        service.saveConversation("Default", noteId, "m", R"([{"role":"user","content":"hello"}])"));
    runUntilDone(service.close());
  }
  // Owner read only; the bytes taken next are what every later step must leave unchanged.
  std::filesystem::permissions(file, std::filesystem::perms(0400));
  const std::string before = bytesOf(file);

  DatabaseService service(DatabaseEnvironment::app());
  runUntilDone(service.initialize());
  ASSERT_EQ(runUntilDone(service.getNotebooks()).size(), 1u);
  // Listing under "0" returns the root item as well as the note, hence two entries.
  const auto notes = runUntilDone(service.getNotes("Default", "0", "updated_at DESC"));
  EXPECT_EQ(notes.size(), 2u) << "the root item and the note";
  const auto conversation = runUntilDone(service.getConversation("Default", noteId));
  ASSERT_TRUE(conversation.has_value());
  EXPECT_NE(conversation->messages.find("hello"), std::string::npos);

  // Each write is a factory, so its Task is only made inside the try, where runUntilDone drives
  // it; the delete entry wraps deleteNote in its own coroutine to fit the Task<void> signature.
  struct Write {
    const char* name;
    std::function<Task<void>(DatabaseService&)> run;
  } writes[] = {
      {"save",
       [&](DatabaseService& s) { return s.saveConversation("Default", noteId, "m", "[]"); }},
      {"rename", [&](DatabaseService& s) { return s.updateNoteTitle("Default", noteId, "New"); }},
      {"delete",
       [&](DatabaseService& s) -> Task<void> { co_await s.deleteNote("Default", noteId); }},
  };
  for (const auto& write : writes) {
    SCOPED_TRACE(write.name);
    try {
      runUntilDone(write.run(service));
      // Reached only if the write returned normally; any exception other than
      // ReadOnlyDatabaseError escapes the catch and fails the test.
      ADD_FAILURE() << "written";
    } catch (const database::ReadOnlyDatabaseError& e) {
      EXPECT_EQ(e.fileName(), "Default.covdata");
      // readableError maps the in-flight exception to this key.
      EXPECT_EQ(readableError(std::current_exception()), "notebook_files.read_only_notebook");
    }
  }
  runUntilDone(service.close());
  EXPECT_EQ(modeOf(file), 0400u);
  EXPECT_EQ(bytesOf(file), before);
  // A journal beside the file would mean a write had begun.
  EXPECT_FALSE(std::filesystem::exists(file.string() + "-journal"));
}

// The same file left with the journal of a write that died halfway (its half-written pages in
// the file): it is browsed as the journal's rollback leaves it, the last committed state, from
// a private copy, and neither file is touched.
TEST_F(StoreAppEnvironment, AReadOnlyNotebookWithACrashsJournalIsBrowsedAsLastCommitted) {
  const auto folder = dir_.path() / "com.corvelo.corvelo" / "corvelo" / "conversations";
  const auto file = folder / "Default.covdata";
  const auto crashed = folder / "Crashed.covdata";
  {
    DatabaseService service(DatabaseEnvironment::app());
    runUntilDone(service.initialize());
    // Two hundred notes with 200-character padding make the file span many pages, so the update
    // below changes far more pages than a one-page cache can hold.
    for (int i = 0; i < 200; ++i) {
      Note note;
      note.title = "Committed " + std::to_string(i) + std::string(200, '.');
      note.content = "";
      note.createdAt = note.updatedAt = database::DateTime::now();
      runUntilDone(service.insertNote("Default", note));
    }
    runUntilDone(service.close());
  }
  {
    // A writer in the middle of its transaction, its cache spilled into the file: what a kill
    // at that moment leaves is taken as a copy of both files.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // With a one-page cache the open UPDATE spills changed pages into the file before commit, so
    // at the copy the file holds torn pages and the journal holds their originals.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA cache_size = 1; BEGIN; UPDATE titleitems SET title = 'torn'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The copies are taken mid-transaction, as a kill would leave them; the rollback then restores
    // Default itself.
    std::filesystem::copy_file(file, crashed);
    std::filesystem::copy_file(file.string() + "-journal", crashed.string() + "-journal");
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  // Only the crashed copy is made read-only; its journal stays as copied, and both are compared
  // byte for byte at the end.
  std::filesystem::permissions(crashed, std::filesystem::perms(0400));
  const std::string before = bytesOf(crashed);
  const std::string journal = bytesOf(crashed.string() + "-journal");
  ASSERT_FALSE(journal.empty());

  DatabaseService service(DatabaseEnvironment::app());
  runUntilDone(service.initialize());
  // A journal beside a read-only file does not count as damage.
  EXPECT_TRUE(runUntilDone(service.getDamagedNotebooks()).empty());
  const auto notes = runUntilDone(service.getNotes("Crashed", "0", "updated_at DESC"));
  ASSERT_EQ(notes.size(), 201u) << "the root item and the notes";
  for (const auto& note : notes)
    if (note.title != "Default") EXPECT_EQ(note.title.rfind("Committed ", 0), 0u) << note.title;
  try {
    // Any row serves here, since the write must be refused before it touches the row.
    runUntilDone(service.updateNoteTitle("Crashed", *notes.back().id, "New"));
    ADD_FAILURE() << "written";
  } catch (const database::ReadOnlyDatabaseError& e) {
    EXPECT_EQ(e.fileName(), "Crashed.covdata");
  }
  runUntilDone(service.close());
  EXPECT_EQ(modeOf(crashed), 0400u);
  EXPECT_EQ(bytesOf(crashed), before);
  EXPECT_EQ(bytesOf(crashed.string() + "-journal"), journal);
}

}  // namespace
}  // namespace corvelo
