#pragma once
// Editor documents the store could not take when the app ended (it hung, or its disk was
// full): each is kept in a file of its own in "unsaved_documents" beside the notebook folder
// (see kept_files.h) and put back into the first notebook, where the editor keeps its
// documents, when the store is next set up.
//
// Putting back never writes over what another writer stored meanwhile: the kept text replaces
// the document only while the document still holds the text the editor had last read or
// stored of it (`baseDigest`); one the document (or, for a document never made, any document)
// holds already is dropped; otherwise, and for a document that is gone or was never made, the
// text becomes a document of its own.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/services/database/kept_files.h"

namespace corvelo::database {

class NotebookStore;

struct UnsavedDocument {
  std::string documentId;  // "" when the store had not made the document yet
  std::string text;        // the whole text
  std::string baseDigest;  // textDigest of what the document held under the editor, or ""
  long long keptAtMs = 0;  // epoch milliseconds
};

// A digest of a text that stays the same from one run to the next (FNV-1a, in hex).
std::string textDigest(std::string_view text);

// The line a user knows a document by: its first line with text, shortened.
std::string documentTitle(std::string_view text);

std::filesystem::path unsavedDocumentsFolder(const std::string& notebookFolder);

// Keeps the document in a new file; answers its path. Blocking; throws std::exception when it
// could not be written.
std::string keepUnsavedDocument(const std::string& notebookFolder, const UnsavedDocument& document);

struct DocumentsRestoreOutcome {
  std::vector<std::string> restored;  // the titles of the documents put back
  std::vector<UnrestoredFile> kept;
};

// Puts every kept document back, oldest first, and removes its file once it is stored. On the
// store's worker, after the store's set-up.
DocumentsRestoreOutcome restoreUnsavedDocuments(NotebookStore& store);

}  // namespace corvelo::database
