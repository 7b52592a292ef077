/*
 * Writes editor texts the store could not take into kept files and, at the next set-up, puts each
 * back into the first listed notebook inside one transaction. keepUnsavedDocument names the file
 * after the document id (or "new") and the keep time, and leaves the writing to keepFile.
 * restoreUnsavedDocuments gives the folder to restoreKeptFiles, whose callback reads each file
 * with readKept and applies it with restoreOne. textDigest gives the value baseDigest is compared
 * against, and documentTitle names each restored document in the start notice.
 */
#include "lib/services/database/unsaved_documents.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "lib/services/database/conversation_aside.h"
#include "lib/services/database/document_tables.h"
#include "lib/services/database/notebook_store.h"

namespace corvelo::database {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::size_t kTitleBytes = 60;

// A file is read only when textField finds all three fields; otherwise this answers nullopt, which
// the restore callback turns into an exception.
std::optional<UnsavedDocument> readKept(const Json& doc) {
  auto id = textField(doc, "documentId"), content = textField(doc, "text"),
       base = textField(doc, "baseDigest");
  if (!id || !content || !base) return std::nullopt;
  return UnsavedDocument{*id, *content, *base, doc["keptAt"].get<long long>()};
}

// A missing or non-string column, such as a NULL content, reads as "", so it matches only an empty
// kept text.
std::string columnText(const DbRow& row, const char* column) {
  auto it = row.find(column);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Puts one kept document back; answers whether the notebook lacked it.
bool restoreOne(NotebookStore& store, const UnsavedDocument& kept) {
  // The first listed notebook is the one used. With no notebook at all, the throw goes to
  // restoreKeptFiles like any other failure of this file.
  const auto notebooks = store.getNotebooks();
  if (notebooks.empty()) throw std::runtime_error("no notebook can be opened");
  store.selectNotebook(notebooks.front());
  SqliteConnection& db = store.selectedDatabase();
  DocumentTables tables(db);
  return db.transaction([&] {
    // A document the store had not made when the text was kept may have been made by the
    // write that was late: then it holds the text already.
    if (kept.documentId.empty() &&
        db.queryOne("SELECT id FROM markdowns WHERE content = ? LIMIT 1", {kept.text}))
      return false;
    // For a known id: the same text answers false; a stored text that still hashes to baseDigest
    // is replaced. Example: the editor read "a" and typed "ab". If the row still holds "a", it
    // becomes "ab"; if another writer made it "ax", a separate document holding "ab" is made. An
    // empty baseDigest or a deleted row also falls through to a new document.
    if (!kept.documentId.empty()) {
      if (auto row = tables.getMarkdown(kept.documentId)) {
        const std::string stored = columnText(*row, "content");
        if (stored == kept.text) return false;
        if (!kept.baseDigest.empty() && textDigest(stored) == kept.baseDigest) {
          tables.updateMarkdown(kept.documentId, kept.text);
          return true;
        }
      }
    }
    // Beside what the notebook holds, never over it.
    tables.createMarkdown(kept.text);
    return true;
  });
}

}  // namespace

std::string textDigest(std::string_view text) {
  // Each byte is xored into the hash, which is then multiplied, wrapping modulo 2^64. The empty
  // text answers the starting value.
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  // 16 hex digits plus the terminator; %016llx pads with zeros, so every digest is 16 characters
  // long.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

std::string documentTitle(std::string_view text) {
  // Leading whitespace and markdown marks are skipped, so "  ## Plan\nrest" gives "Plan". A text
  // made only of these characters gives "".
  const char* space = " \t\r\n\f\v#>*-";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return "";
  std::string_view line = text.substr(first);
  line = line.substr(0, line.find_first_of("\r\n"));
  if (line.size() <= kTitleBytes) return std::string(line);
  // Example: for a 70-byte line where a 3-byte character starts at byte 59, line[60] is a
  // continuation byte, so cut moves back to 59. The whole character is dropped before "…" is
  // added.
  std::size_t cut = kTitleBytes;
  // Never in the middle of a character.
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return std::string(line.substr(0, cut)) + "…";
}

fs::path unsavedDocumentsFolder(const std::string& notebookFolder) {
  return keptFilesFolder(notebookFolder, "unsaved_documents");
}

std::string keepUnsavedDocument(const std::string& notebookFolder, const UnsavedDocument& document) {
  Json doc;
  doc["documentId"] = document.documentId;
  doc["text"] = document.text;
  doc["baseDigest"] = document.baseDigest;
  doc["keptAt"] = document.keptAtMs;
  // Example: a document never made, kept at 1234 ms, gets the stem "new.1234".
  const std::string stem = (document.documentId.empty() ? std::string("new")
                                                        : fileNamePart(document.documentId)) +
                           "." + std::to_string(document.keptAtMs);
  return keepFile(unsavedDocumentsFolder(notebookFolder), stem, doc);
}

DocumentsRestoreOutcome restoreUnsavedDocuments(NotebookStore& store) {
  DocumentsRestoreOutcome outcome;
  if (!store.basePath()) return outcome;
  restoreKeptFiles(
      unsavedDocumentsFolder(*store.basePath()),
      [&](const Json& doc) {
        const auto kept = readKept(doc);
        if (!kept) throw std::runtime_error("it cannot be read");
        // The notice names the kept text, which is also what the document now holds.
        if (restoreOne(store, *kept)) outcome.restored.push_back(documentTitle(kept->text));
      },
      outcome.kept);
  return outcome;
}

}  // namespace corvelo::database
