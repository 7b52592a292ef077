// Files in the notebooks folder that are no notebook of ours: whichever way they sort, the
// good notebooks are listed and used, and the other files keep every byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

#include "lib/core/async/run_until_done.h"
#include "lib/services/database/notebook_check_record.h"
#include "lib/services/database/document_tables.h"
#include "lib/services/database_service.h"
#include "lib/services/readable_error.h"
#include "store_fixture.h"

namespace corvelo {
namespace {

using database::DamagedNotebook;
using store_testing::Inspect;
using store_testing::makeRawDatabase;
using store_testing::notebookIds;
using store_testing::StoreFolder;

// One kind of file that is not a usable notebook, with the text its damage reason must contain.
struct Planted {
  const char* fileName;
  const char* reason;
  // Writes the file; none for files made as databases.
  std::string bytes;
  // When true, plant makes a real SQLite database with a table unrelated to notebooks instead of
  // writing bytes.
  bool foreignDatabase = false;
};

// The names sort both before and after Mine.covdata. The 0x7f run and the "SQLite format 2" text
// do not begin with the SQLite 3 header, and A.covdata is zero bytes.
const Planted kPlanted[] = {
    {"0junk.covdata", "file is not a database", std::string(5000, '\x7f')},
    {"zz.covdata", "file is not a database", "SQLite format 2\nnot quite"},
    {"A.covdata", "the file is empty", ""},
    {"Places.covdata", "it holds another program's database", "", true},
};

// Puts one planted file into the notebooks folder beside whatever is already there.
void plant(const StoreFolder& folder, const Planted& planted) {
  if (planted.foreignDatabase) {
    makeRawDatabase(folder.notebooks() / planted.fileName, 0,
                    "CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url TEXT);"
                    "INSERT INTO moz_places (url) VALUES ('https://example.org/')");
  } else {
    folder.writeBytes(planted.fileName, planted.bytes);
  }
}

// Setting writes land in the caller's map, so a test can see whether the store recorded a last
// notebook. Both lambdas capture by reference, so folder and settings must outlive the service.
DatabaseEnvironment environmentOf(const StoreFolder& folder,
                                  std::map<std::string, std::string>& settings) {
  return DatabaseEnvironment{
      [&folder]() -> Task<std::string> { co_return folder.support().string(); },
      [&settings](std::string key, std::string value) -> Task<bool> {
        settings[key] = value;
        co_return true;
      }};
}

// The good notebook "Mine" with one document, made through the store itself.
void makeMine(const StoreFolder& folder) {
  std::map<std::string, std::string> settings;
  DatabaseService service(environmentOf(folder, settings));
  runUntilDone(service.initialize());
  // The first start on the empty folder also made Default; it is closed and deleted so Mine is the
  // only good notebook.
  runUntilDone(service.createNotebook(Notebook::local("Mine")));
  runUntilDone(service.closeCurrentDatabase());
  std::filesystem::remove(folder.file("Default"));
  Inspect mine(folder.file("Mine"));
  // Written directly with SQLite, so the later count of two markdowns shows that createMarkdown
  // went into this same file.
  mine.db().execute("INSERT INTO markdowns (id, content, created_at, updated_at) VALUES "
                    "('m1', 'kept text', '2024-01-01T00:00:00.000', '2024-01-01T00:00:00.000')");
}

TEST(DamagedNotebooks, TheGoodNotebookIsListedAndUsedAndTheOtherFileKeepsItsBytes) {
  // Each planted kind gets a fresh folder, so one file's damage cannot hide another's.
  for (const auto& planted : kPlanted) {
    SCOPED_TRACE(planted.fileName);
    StoreFolder folder;
    makeMine(folder);
    plant(folder, planted);
    // Taken before the service starts, so any write, repair or truncation of the planted file
    // shows at the end.
    const std::string before = folder.readBytes(planted.fileName);
    std::map<std::string, std::string> settings;
    DatabaseService service(environmentOf(folder, settings));
    runUntilDone(service.initialize());
    auto listed = runUntilDone(service.getNotebooks());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, "Mine");
    // The damaged file is left out of the listed notebooks but reported here, once, by name and
    // reason.
    auto damaged = runUntilDone(service.getDamagedNotebooks());
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_EQ(damaged[0].fileName, planted.fileName);
    EXPECT_NE(damaged[0].reason.find(planted.reason), std::string::npos) << damaged[0].reason;

    // The documents pages work on the first notebook that opens.
    auto documents = runUntilDone(service.onFirstNotebook<std::vector<database::DbRow>>(
        [](database::DocumentTables& tables) { return tables.getMarkdowns(); }));
    // Only Mine's row is present, so onFirstNotebook opened Mine rather than failing on the
    // damaged file, whichever way it sorted.
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0]["content"], "kept text");
    // This second document is what makes Mine's count two below.
    runUntilDone(service.onFirstNotebook<database::DbRow>(
        [](database::DocumentTables& tables) { return tables.createMarkdown("new"); }));

    // Asked for by name, the damaged file is refused, and again on the next try.
    const std::string id = damaged[0].id;
    // Tried twice, so the first refusal must not have created or repaired anything that lets the
    // second attempt through.
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_THROW(runUntilDone(service.getNotes(id, "0", "title ASC")),
                   database::NotebookDamagedError);
      // Creating a notebook with the damaged file's id is refused too, instead of overwriting the
      // file.
      EXPECT_THROW(runUntilDone(service.createNotebook(Notebook::local(id))),
                   database::NotebookDamagedError);
    }
    // A rescan followed by a close, so anything the store writes on start or shutdown is caught by
    // the byte comparison.
    runUntilDone(service.initialize());
    runUntilDone(service.closeCurrentDatabase());
    EXPECT_EQ(folder.readBytes(planted.fileName), before);
    EXPECT_FALSE(std::filesystem::exists(folder.notebooks() / (std::string(planted.fileName) +
                                                               "-journal")));
    Inspect mine(folder.file("Mine"));
    EXPECT_EQ(mine.integer("SELECT count(*) FROM markdowns"), 2);
    // No setting was written, so no new Default was made and recorded as last.
    EXPECT_TRUE(settings.empty()) << "no first run: a notebook opened";
  }
}

TEST(DamagedNotebooks, AllOfThemTogetherAreNamedInPathOrder) {
  StoreFolder folder;
  makeMine(folder);
  for (const auto& planted : kPlanted) plant(folder, planted);
  std::map<std::string, std::string> settings;
  DatabaseService service(environmentOf(folder, settings));
  runUntilDone(service.initialize());
  auto listed = runUntilDone(service.getNotebooks());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "Mine");
  std::vector<std::string> names;
  for (const auto& d : runUntilDone(service.getDamagedNotebooks())) names.push_back(d.fileName);
  // Damaged files are reported sorted by name in byte order: '0' and uppercase letters come before
  // lowercase.
  EXPECT_EQ(names, (std::vector<std::string>{"0junk.covdata", "A.covdata", "Places.covdata",
                                             "zz.covdata"}));
}

// With only a damaged file in the folder, a fresh Default is created beside it and recorded as
// last, while the damaged file keeps its bytes.
TEST(DamagedNotebooks, OnlyDamagedFilesGetADefaultNotebookBesideThem) {
  StoreFolder folder;
  plant(folder, kPlanted[0]);
  const std::string before = folder.readBytes(kPlanted[0].fileName);
  std::map<std::string, std::string> settings;
  DatabaseService service(environmentOf(folder, settings));
  runUntilDone(service.initialize());
  auto listed = runUntilDone(service.getNotebooks());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "Default");
  EXPECT_EQ(settings["last_notebook_id"], "Default");
  EXPECT_EQ(folder.readBytes(kPlanted[0].fileName), before);
}

// The only notebook is damaged (cut short, or a page overwritten): it is kept aside as it is,
// with its journal, a new "Default" is made beside it and said so, and what the user types is
// saved there.
TEST(DamagedNotebooks, TheOnlyNotebookDamagedIsKeptAsideAndANewOneTakesWhatIsTyped) {
  // Two kinds of damage: the file truncated to half its size, or bytes 4096 to 8191 overwritten.
  for (const bool cutShort : {true, false}) {
    SCOPED_TRACE(cutShort ? "cut short" : "a page overwritten");
    StoreFolder folder;
    {
      std::map<std::string, std::string> settings;
      DatabaseService service(environmentOf(folder, settings));
      runUntilDone(service.initialize());
      // Two hundred documents of over 300 bytes each make the file large enough that both kinds of
      // damage hit stored data.
      for (int i = 0; i < 200; ++i)
        runUntilDone(service.onFirstNotebook<void>([i](database::DocumentTables& tables) {
          tables.createMarkdown("document " + std::to_string(i) + std::string(300, 'x'));
        }));
      runUntilDone(service.close());
    }
    std::string bytes = folder.readBytes("Default.covdata");
    if (cutShort)
      bytes.resize(bytes.size() / 2);
    else
      std::fill(bytes.begin() + 4096, bytes.begin() + 8192, '\x55');
    folder.writeBytes("Default.covdata", bytes);
    // A journal beside the damaged file must go with it rather than be replayed into it or left
    // for the new Default.
    folder.writeBytes("Default.covdata-journal", "a journal of the damaged file");

    std::map<std::string, std::string> settings;
    DatabaseService service(environmentOf(folder, settings));
    runUntilDone(service.initialize());
    EXPECT_EQ(notebookIds(runUntilDone(service.getNotebooks())), std::vector<std::string>{"Default"});
    auto damaged = runUntilDone(service.getDamagedNotebooks());
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_EQ(damaged[0].fileName, "Default.covdata");
    // keptAs is the path the damaged file was moved to, in corvelo/damaged_notebooks under the
    // support folder.
    ASSERT_FALSE(damaged[0].keptAs.empty());
    EXPECT_EQ(std::filesystem::path(damaged[0].keptAs).parent_path(),
              folder.support() / "corvelo" / "damaged_notebooks");
    std::ifstream kept(damaged[0].keptAs, std::ios::binary);
    // Compared with the damaged bytes, so moving the file must not repair or roll back anything.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), bytes) << "kept as it was";
    EXPECT_TRUE(std::filesystem::exists(damaged[0].keptAs + "-journal"));
    EXPECT_FALSE(std::filesystem::exists(folder.notebooks() / "Default.covdata-journal"));
    // With a file set aside, the notice for the damaged list is this key.
    EXPECT_EQ(damagedNotebooksText(damaged), "store_notices.damaged_notebook_set_aside");
    EXPECT_EQ(settings["last_notebook_id"], "Default");

    runUntilDone(service.onFirstNotebook<void>(
        [](database::DocumentTables& tables) { tables.createMarkdown("typed after the damage"); }));
    runUntilDone(service.close());
    Inspect fresh(folder.file("Default"));
    EXPECT_EQ(fresh.text("SELECT content FROM markdowns"), "typed after the damage");
    // Told once: the next start finds a sound notebook and nothing set aside any more.
    DatabaseService next(environmentOf(folder, settings));
    runUntilDone(next.initialize());
    EXPECT_TRUE(runUntilDone(next.getDamagedNotebooks()).empty());
  }
}

// A notebook changed behind the store's back is checked again at the next scan.
TEST(DamagedNotebooks, AFileDamagedAfterItWasCheckedIsFoundAtTheNextScan) {
  StoreFolder folder;
  makeMine(folder);
  std::map<std::string, std::string> settings;
  DatabaseService service(environmentOf(folder, settings));
  runUntilDone(service.initialize());
  ASSERT_EQ(runUntilDone(service.getNotebooks()).size(), 1u);
  // Mine has already passed its check at the first scan when 4096 bytes of 'x' replace it.
  folder.writeBytes("Mine.covdata", std::string(4096, 'x'));
  // This second initialize is the next scan; it must notice the change and report Mine as damaged
  // without rewriting it.
  runUntilDone(service.initialize());
  EXPECT_EQ(runUntilDone(service.getDamagedNotebooks()).size(), 1u);
  EXPECT_EQ(folder.readBytes("Mine.covdata"), std::string(4096, 'x'));
}

// A start reads again only the files that changed since they last passed, whichever process
// checked them: here the record is made to vouch for a junk file, which a check would refuse.
TEST(DamagedNotebooks, AFileIsCheckedAgainOnlyWhenItChangedSinceItLastPassed) {
  StoreFolder folder;
  makeMine(folder);
  // The check record lies in the corvelo folder under support, so every store started on this
  // folder reads the same record.
  const std::string recordPath =
      (folder.support() / "corvelo" / database::NotebookCheckRecord::kFileName).string();
  {
    database::NotebookStore first;
    first.initialize(folder.support().string());
    database::NotebookCheckRecord record;
    record.load(recordPath);
    // The record this start saved holds Mine with its current stamp.
    EXPECT_TRUE(record.passed("Mine.covdata", *database::FileStamp::of(folder.file("Mine"))))
        << "the check of this start is kept for the next";
  }
  folder.writeBytes("Junk.covdata", std::string(5000, '\x7f'));
  {
    database::NotebookCheckRecord record;
    record.load(recordPath);
    // Marks the junk file as passed with its current stamp, which no real check would do, so
    // seeing Junk listed below proves the check was skipped.
    record.rememberPassed("Junk.covdata", *database::FileStamp::of(folder.file("Junk")));
    record.save();
  }
  database::NotebookStore unchanged;
  unchanged.initialize(folder.support().string());
  EXPECT_EQ(notebookIds(unchanged.getNotebooks()), (std::vector<std::string>{"Junk", "Mine"}))
      << "an unchanged file is not read again";

  // One more byte changes the file's stamp, so the record no longer vouches for it and a real
  // check refuses it.
  folder.writeBytes("Junk.covdata", std::string(5001, '\x7f'));
  database::NotebookStore changed;
  changed.initialize(folder.support().string());
  EXPECT_EQ(notebookIds(changed.getNotebooks()), (std::vector<std::string>{"Mine"}));
  ASSERT_EQ(changed.damagedNotebooks().size(), 1u);
  EXPECT_EQ(changed.damagedNotebooks().front().fileName, "Junk.covdata");
}

}  // namespace
}  // namespace corvelo
