// Editor documents kept aside at an end when the store did not take them, and how the next
// set-up puts them back: over the document only while it still holds what the editor had of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "lib/services/database/document_tables.h"
#include "lib/services/database/notebook_store.h"
#include "lib/services/database/unsaved_documents.h"
#include "store_fixture.h"

namespace corvelo::database {
namespace {

namespace fs = std::filesystem;
using store_testing::StoreFolder;

// Sorted so the comparison does not depend on the order in which the tables return rows.
std::vector<std::string> contents(DocumentTables tables) {
  std::vector<std::string> found;
  for (const auto& row : tables.getMarkdowns()) found.push_back(row["content"].get<std::string>());
  std::sort(found.begin(), found.end());
  return found;
}

TEST(UnsavedDocuments, AKeptTextReplacesOnlyWhatTheEditorHadAndNeverAnotherWritersText) {
  struct Case {
    const char* name;
    std::optional<std::string> storedNow;  // the document's text at the next start; none: gone
    // When false, the kept record carries no id and no digest, as for a document the editor
    // started before the store had made it.
    bool knownId;                          // the store had made the document
    std::vector<std::string> after;
    bool told;
  };
  const Case cases[] = {
      {"unchanged since the editor read it", "draft", true, {"draft, typed on"}, true},
      {"holds the kept text already", "draft, typed on", true, {"draft, typed on"}, false},
      {"changed by another writer", "theirs", true, {"draft, typed on", "theirs"}, true},
      {"deleted meanwhile", std::nullopt, true, {"draft, typed on"}, true},
      {"never made", std::nullopt, false, {"draft, typed on"}, true},
      {"made by a late write", "draft, typed on", false, {"draft, typed on"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFolder folder;
    NotebookStore store;
    store.initialize(folder.support().string());
    DocumentTables tables(store.switchDatabase("Default"));
    // Every case starts from "draft" as the text the editor read. The kept record's digest is of
    // "draft", and the stored text is then changed, or the document deleted, as the case says.
    std::string id = tables.createMarkdown("draft")["id"].get<std::string>();
    if (c.storedNow)
      tables.updateMarkdown(id, *c.storedNow);
    else
      tables.deleteMarkdown(id);
    // Worked case "changed by another writer": the stored text "theirs" no longer matches the
    // digest of "draft", so the kept text is added as a second document and the sorted contents
    // become {"draft, typed on", "theirs"}.
    const std::string kept = keepUnsavedDocument(
        *store.basePath(),
        {c.knownId ? id : "", "draft, typed on", c.knownId ? textDigest("draft") : "", 1000});
    // The kept file must be owner read and write only, 0600, with no group or other bits.
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    const auto outcome = restoreUnsavedDocuments(store);
    EXPECT_TRUE(outcome.kept.empty());
    EXPECT_EQ(outcome.restored, c.told ? std::vector<std::string>{"draft, typed on"}
                                       : std::vector<std::string>{});
    EXPECT_EQ(contents(DocumentTables(store.switchDatabase("Default"))), c.after);
    EXPECT_FALSE(fs::exists(kept)) << "put back once";
    // A second restore finds nothing, since the file was removed when it was put back.
    EXPECT_TRUE(restoreUnsavedDocuments(store).restored.empty());
  }
}

TEST(UnsavedDocuments, AFileThatCannotBeReadStaysAndIsNamed) {
  StoreFolder folder;
  NotebookStore store;
  store.initialize(folder.support().string());
  const fs::path where = unsavedDocumentsFolder(*store.basePath());
  fs::create_directories(where);
  // The path climbs from the notebook folder into the neighbouring unsaved_documents folder. The
  // JSON is cut off mid-string, so it cannot be parsed.
  folder.writeBytes("../unsaved_documents/cut.json", "{\"documentId\": \"a\", \"te");
  const auto outcome = restoreUnsavedDocuments(store);
  ASSERT_EQ(outcome.kept.size(), 1u);
  // The outcome names the unreadable file by its full path, and the file is left in place.
  EXPECT_EQ(outcome.kept[0].file, (where / "cut.json").string());
  EXPECT_TRUE(fs::exists(where / "cut.json"));
}

TEST(UnsavedDocuments, ATitleIsTheFirstLineWithTextCutWholeCharacters) {
  // Leading empty lines are skipped and the "# " heading marker is dropped.
  EXPECT_EQ(documentTitle("\n\n# Garden plans\nroses"), "Garden plans");
  EXPECT_EQ(documentTitle("   "), "");
  // The cut falls at the two-byte "é", which is dropped whole rather than split, so the title is
  // the 59 "a"s followed by an ellipsis.
  const std::string longLine = std::string(59, 'a') + "é and more";
  EXPECT_EQ(documentTitle(longLine), std::string(59, 'a') + "…");
  EXPECT_EQ(textDigest("draft"), textDigest(std::string("draft")));
  EXPECT_NE(textDigest("draft"), textDigest("draft "));
}

}  // namespace
}  // namespace corvelo::database
