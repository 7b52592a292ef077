#pragma once

#include <string>

namespace corvelo::database {

// An id as it may appear in a file name: ids come from user files too, so only letters,
// digits, "-" and "_" stay (others become "_"), and at most 64 of them.
std::string fileNamePart(const std::string& id);

// Keeps the stored text of a conversation that could not be read in a file of its own, in
// "recovered_conversations" beside the notebook folder, before anything may write over the
// row. The file holds the text byte for byte; its name carries the notebook, the note and
// the time. Answers the file's path; throws std::runtime_error when it could not be written.
std::string keepConversationTextAside(const std::string& notebookFolder,
                                      const std::string& notebookId, const std::string& noteId,
                                      const std::string& text, long long epochMillis);

// The same for an editor document whose stored text the editor cannot show as it is (bytes
// that are not UTF-8, NUL): in "recovered_documents", named by the document and the time.
std::string keepDocumentTextAside(const std::string& notebookFolder, const std::string& documentId,
                                  const std::string& text, long long epochMillis);

}  // namespace corvelo::database
