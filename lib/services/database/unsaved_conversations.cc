#include "lib/services/database/unsaved_conversations.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "lib/models/conversation_record.h"
#include "lib/services/database/conversation_aside.h"
#include "lib/services/database/messages_decoding.h"
#include "lib/services/database/notebook_store.h"
#include "lib/services/database/notes_tree.h"

namespace corvelo::database {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string textAt(const Json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// What a load of the conversation keeps of a message, and so what two lists are compared by.
bool sameMessage(const Json& a, const Json& b) {
  if (!a.is_object() || !b.is_object()) return a.is_object() == b.is_object();
  return textAt(a, "role") == textAt(b, "role") && textAt(a, "content") == textAt(b, "content");
}

// The stored messages as a load of the conversation reads them: values nested too deep for a
// copy or a comparison left out.
Json storedAsLoaded(std::string_view text) {
  Json list = decodeStoredJson(text);
  dropTooDeepValues(list);
  return list;
}

// Whether `list` begins with every message of `start`, in order.
bool beginsWith(const Json& list, const Json& start) {
  if (!list.is_array() || !start.is_array() || start.size() > list.size()) return false;
  for (size_t i = 0; i < start.size(); ++i)
    if (!sameMessage(list[i], start[i])) return false;
  return true;
}

std::optional<UnsavedConversation> readKept(const Json& doc) {
  auto notebook = textField(doc, "notebookId"), note = textField(doc, "noteId"),
       model = textField(doc, "modelId");
  auto messages = doc.find("messages");
  if (!notebook || !note || !model || messages == doc.end() || !messages->is_array())
    return std::nullopt;
  return UnsavedConversation{*notebook, *note, *model, *messages, doc["keptAt"].get<long long>()};
}

// Puts one kept conversation back; answers the title to tell of, none when the notebook held
// it already.
std::optional<std::string> restoreOne(NotebookStore& store, const UnsavedConversation& kept,
                                      const KeptTitles& titles) {
  if (kept.messages.empty()) return std::nullopt;  // nothing the notebook lacks
  const auto notebooks = store.getNotebooks();
  const bool listed = std::any_of(notebooks.begin(), notebooks.end(),
                                  [&](const Notebook& n) { return n.id == kept.notebookId; });
  // Opening a notebook that is not listed would make a new file of that name.
  if (!listed)
    throw std::runtime_error("the notebook \"" + kept.notebookId + "\" cannot be opened");
  SqliteConnection& db = store.switchDatabase(kept.notebookId);
  NotesTree tree(db, kept.notebookId);
  const std::string messages = ConversationRecord::encodeMessages(kept.messages);
  return db.transaction([&]() -> std::optional<std::string> {
    std::optional<Note> note;
    try {
      note = tree.getNote(kept.noteId);
    } catch (const std::exception&) {
      note.reset();  // gone: the conversation comes back as one of its own
    }
    if (note && !note->isFolderNote()) {
      Json stored = Json::array();
      if (auto row = tree.getConversation(kept.noteId)) stored = storedAsLoaded(row->messages);
      if (beginsWith(stored, kept.messages)) return std::nullopt;
      if (beginsWith(kept.messages, stored)) {
        tree.saveConversation(kept.noteId, kept.modelId, messages);
        return note->title;
      }
    }
    // Beside what the notebook holds, never over it.
    return tree.keepBeside(kept.noteId, kept.modelId, messages, titles).title;
  });
}

}  // namespace

fs::path unsavedConversationsFolder(const std::string& notebookFolder) {
  return keptFilesFolder(notebookFolder, "unsaved_conversations");
}

std::string keepUnsavedConversation(const std::string& notebookFolder,
                                    const UnsavedConversation& conversation) {
  const std::string stem = fileNamePart(conversation.notebookId) + "." +
                           fileNamePart(conversation.noteId) + "." +
                           std::to_string(conversation.keptAtMs);
  Json doc;
  doc["notebookId"] = conversation.notebookId;
  doc["noteId"] = conversation.noteId;
  doc["modelId"] = conversation.modelId;
  doc["keptAt"] = conversation.keptAtMs;
  doc["messages"] = conversation.messages;
  return keepFile(unsavedConversationsFolder(notebookFolder), stem, doc);
}

RestoreOutcome restoreUnsavedConversations(NotebookStore& store, const KeptTitles& titles) {
  RestoreOutcome outcome;
  if (!store.basePath()) return outcome;
  restoreKeptFiles(
      unsavedConversationsFolder(*store.basePath()),
      [&](const Json& doc) {
        const auto kept = readKept(doc);
        if (!kept) throw std::runtime_error("it cannot be read");
        if (auto told = restoreOne(store, *kept, titles))
          outcome.restored.push_back({kept->notebookId, *told});
      },
      outcome.kept);
  return outcome;
}

}  // namespace corvelo::database
