#include "lib/services/database/unsaved_conversations.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "lib/core/log.h"
#include "lib/models/conversation_record.h"
#include "lib/services/backend/private_file.h"
#include "lib/services/database/conversation_aside.h"
#include "lib/services/database/date_time.h"
#include "lib/services/database/notebook_store.h"
#include "lib/services/database/notes_tree.h"
#include "lib/utils/private_paths.h"

namespace corvelo::database {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kSuffix = ".json";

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

// Whether `list` begins with every message of `start`, in order.
bool beginsWith(const Json& list, const Json& start) {
  if (!list.is_array() || !start.is_array() || start.size() > list.size()) return false;
  for (size_t i = 0; i < start.size(); ++i)
    if (!sameMessage(list[i], start[i])) return false;
  return true;
}

// A conversation made anew is named as the app names a new one after its first exchange:
// by its first question (here its first line).
std::string titleOf(const Json& messages, const std::string& untitled) {
  for (const auto& message : messages) {
    if (!message.is_object() || textAt(message, "role") != "user") continue;
    std::string text = textAt(message, "content");
    const char* space = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos) continue;
    text = text.substr(first);
    text = text.substr(0, text.find_first_of("\r\n"));
    return text.substr(0, text.find_last_not_of(space) + 1);
  }
  return untitled;
}

struct KeptFile {
  fs::path path;
  UnsavedConversation conversation;
};

std::optional<UnsavedConversation> readKept(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const Json doc = Json::parse(text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto text_ = [&doc](const char* key) -> std::optional<std::string> {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto notebook = text_("notebookId"), note = text_("noteId"), model = text_("modelId");
  auto messages = doc.find("messages");
  auto keptAt = doc.find("keptAt");
  if (!notebook || !note || !model || messages == doc.end() || !messages->is_array() ||
      keptAt == doc.end() || !keptAt->is_number_integer())
    return std::nullopt;
  return UnsavedConversation{*notebook, *note, *model, *messages, keptAt->get<long long>()};
}

// Puts one kept conversation back; answers the title to tell of, none when the notebook held
// it already.
std::optional<std::string> restoreOne(NotebookStore& store, const UnsavedConversation& kept,
                                      const std::string& untitled) {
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
      if (auto row = tree.getConversation(kept.noteId))
        stored = Json::parse(row->messages, nullptr, false);
      if (beginsWith(stored, kept.messages)) return std::nullopt;
      if (beginsWith(kept.messages, stored)) {
        tree.saveConversation(kept.noteId, kept.modelId, messages);
        return note->title;
      }
    }
    // Beside what the notebook holds, never over it.
    Note added;
    added.title = note && !note->isFolderNote() ? note->title : titleOf(kept.messages, untitled);
    added.content = "";
    added.parentId = note && !note->isFolderNote() ? note->parentId : "0";
    added.createdAt = added.updatedAt = DateTime::now();
    const std::string id = tree.insertNote(added);
    tree.saveConversation(id, kept.modelId, messages);
    return added.title;
  });
}

}  // namespace

fs::path unsavedConversationsFolder(const std::string& notebookFolder) {
  return fs::path(notebookFolder).parent_path() / "unsaved_conversations";
}

std::string keepUnsavedConversation(const std::string& notebookFolder,
                                    const UnsavedConversation& conversation) {
  const fs::path folder = unsavedConversationsFolder(notebookFolder);
  makePrivateFolder(folder);
  const std::string stem = fileNamePart(conversation.notebookId) + "." +
                           fileNamePart(conversation.noteId) + "." +
                           std::to_string(conversation.keptAtMs);
  // Never over an earlier one: a conversation that could not be put back since is kept too.
  fs::path path = folder / (stem + kSuffix);
  for (int n = 2; fs::exists(path); ++n) path = folder / (stem + "-" + std::to_string(n) + kSuffix);
  Json doc;
  doc["notebookId"] = conversation.notebookId;
  doc["noteId"] = conversation.noteId;
  doc["modelId"] = conversation.modelId;
  doc["keptAt"] = conversation.keptAtMs;
  doc["messages"] = conversation.messages;
  writePrivateFile(path, doc.dump(-1, ' ', false, Json::error_handler_t::replace));
  return path.string();
}

RestoreOutcome restoreUnsavedConversations(NotebookStore& store, const std::string& untitled) {
  RestoreOutcome outcome;
  if (!store.basePath()) return outcome;
  const fs::path folder = unsavedConversationsFolder(*store.basePath());
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return outcome;
  std::vector<KeptFile> files;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    if (path.extension() != kSuffix || !it->is_regular_file(ec)) continue;
    if (auto kept = readKept(path))
      files.push_back({path, std::move(*kept)});
    else
      outcome.kept.push_back(
          {path.string(), std::make_exception_ptr(std::runtime_error("it cannot be read"))});
  }
  if (ec)
    outcome.kept.push_back({folder.string(), std::make_exception_ptr(PathError(
                                                 PathKind::folder, "cannot list", folder, ec))});
  // Oldest first: a later one of the same conversation then builds on the earlier.
  std::sort(files.begin(), files.end(), [](const KeptFile& a, const KeptFile& b) {
    return std::tie(a.conversation.keptAtMs, a.path) < std::tie(b.conversation.keptAtMs, b.path);
  });
  for (const auto& file : files) {
    std::optional<std::string> told;
    try {
      told = restoreOne(store, file.conversation, untitled);
    } catch (...) {
      outcome.kept.push_back({file.path.string(), std::current_exception()});
      continue;
    }
    if (told) outcome.restored.push_back({file.conversation.notebookId, *told});
    std::error_code removed;
    fs::remove(file.path, removed);
    // Put back already: a second time would find it stored, or add it once more beside.
    if (removed)
      logLine("The kept conversation " + file.path.string() +
              " is back in its notebook but could not be removed: " + removed.message());
  }
  return outcome;
}

}  // namespace corvelo::database
