#include "lib/services/conversation.h"

#include <algorithm>

#include "lib/core/async/offload.h"
#include "lib/core/async/scheduler.h"
#include "lib/core/async/time_limit.h"
#include "lib/core/log.h"
#include "lib/models/date_time.h"
#include "lib/services/ai/ai_errors.h"
#include "lib/services/ai/answer_failure.h"
#include "lib/services/ai/utf8_stream_decoder.h"
#include "lib/services/database_service.h"
#include "lib/services/exit_losses.h"
#include "lib/services/readable_error.h"
#include "lib/services/unsettled_conversations.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/common_util.h"

namespace corvelo {
namespace {

std::string textOf(const nlohmann::ordered_json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Whether a message's content holds any text, told without a copy of it.
bool hasText(const nlohmann::ordered_json& message) {
  auto content = message.find("content");
  if (content == message.end() || content->is_null()) return false;
  return !content->is_string() || !content->get_ref<const std::string&>().empty();
}

// The message with an empty content in place of its own, its keys in their order.
std::shared_ptr<const nlohmann::ordered_json> withoutContent(const nlohmann::ordered_json& message) {
  auto shell = std::make_shared<nlohmann::ordered_json>(nlohmann::ordered_json::object());
  for (const auto& [key, value] : message.items())
    (*shell)[key] = key == "content" ? nlohmann::ordered_json("") : value;
  return shell;
}

// Epoch milliseconds from the stored text: digits as they are, else an ISO-8601 time; none
// for an empty text or one that is neither.
std::optional<int64_t> updatedAtMillis(const std::string& text) {
  if (text.empty()) return std::nullopt;
  try {
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::stoll(text);
    return database::DateTime::parse(text).microsecondsSinceEpoch() / 1000;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A note of the system in the conversation, shown like a failed send's.
nlohmann::ordered_json failureNote(const std::string& text) {
  nlohmann::ordered_json note;
  note["role"] = "system";
  note["content"] = text;
  note["timestamp"] = wallNowMillis();
  note["error"] = true;
  return note;
}

// An answer that ended before it was complete, with the line that says so.
bool isPendingQuestion(const nlohmann::ordered_json& element) {
  if (!element.is_object() || element.value("role", nlohmann::ordered_json()) != "user")
    return false;
  auto flag = element.find(Conversation::kAnswerPending);
  return flag != element.end() && flag->is_boolean() && flag->get<bool>();
}

std::string failureText(const std::string& error, const char* fallback) {
  if (isRelayRefusal(error)) return tr(Conversation::kRefusalKey);
  return fallback ? std::string(fallback) : "Error: " + error;
}

}  // namespace

std::shared_ptr<Conversation> Conversation::create(std::string noteId, std::string notebookId,
                                                 UpdateCallback onUpdate) {
  return create(std::move(noteId), std::move(notebookId), std::move(onUpdate), Dependencies{});
}

std::shared_ptr<Conversation> Conversation::create(std::string noteId, std::string notebookId,
                                                 UpdateCallback onUpdate, Dependencies deps) {
  std::shared_ptr<Conversation> process(
      new Conversation(std::move(noteId), std::move(notebookId), std::move(onUpdate), deps));
  spawn(initialize(process));
  return process;
}

Conversation::Conversation(std::string noteId, std::string notebookId, UpdateCallback onUpdate,
                         Dependencies deps)
    : notebookId_(std::move(notebookId)),
      noteId_(std::move(noteId)),
      onUpdate_(std::move(onUpdate)),
      listeners_(std::move(deps.listeners)),
      saveBase_(std::make_shared<database::SaveBase>(database::SaveBase::Where{noteId_, {}})),
      aiService_(deps.makeAIService ? deps.makeAIService() : std::make_unique<AllAIService>()),
      database_(deps.database ? deps.database : &DatabaseService::instance()) {}

void Conversation::notify(bool finished, const std::string& modelId) {
  if (onUpdate_) onUpdate_(noteId_, finished, modelId);
}

uint64_t Conversation::append(nlohmann::ordered_json message) {
  messages_.push_back(std::move(message));
  handles_.push_back(nextHandle_);
  return nextHandle_++;
}

std::optional<size_t> Conversation::find(uint64_t handle) const {
  // The answer is nearly always the last message: search from the end.
  for (size_t i = handles_.size(); i-- > 0;) {
    if (handles_[i] == handle) return i;
  }
  return std::nullopt;
}

void Conversation::removeAt(size_t index) {
  saved_.erase(handles_[index]);
  if (handles_[index] == streamedHandle_) streamed_.reset();
  messages_.erase(messages_.begin() + static_cast<std::ptrdiff_t>(index));
  handles_.erase(handles_.begin() + static_cast<std::ptrdiff_t>(index));
}

nlohmann::ordered_json& Conversation::edit(size_t index) {
  saved_.erase(handles_[index]);
  return messages_[index];
}

void Conversation::extendAnswer(size_t index, std::string_view piece) {
  auto& content = messages_[index]["content"];
  if (streamed_ && handles_[index] == streamedHandle_ && content.is_string()) {
    streamed_->append(content.get_ref<std::string&>(), piece);
  } else {
    edit(index)["content"] = textOf(content) + std::string(piece);
  }
}

void Conversation::answerEnded() {
  if (streamed_) streamed_->finish();
}

Task<void> Conversation::initialize(std::shared_ptr<Conversation> self) {
  // A negative count of earlier messages means none.
  self->maxHistory_ = std::max<int64_t>(0, co_await AppSetting::getUserIntConfig("maxHistory", 10));
  const std::weak_ptr<Conversation> weak = self;
  try {
    self->platform_ = CommonUtil::getPlatform();
    self->appVersion_ = co_await CommonUtil::getAppVersion();
    // Another program's lock is waited out: the conversation opens once it ends, and nothing
    // is saved before, so the stored messages are never written over unread.
    while (!co_await loadMessages(self)) {
      if (!self->waitsForNotebook_) {
        self->waitsForNotebook_ = true;
        if (self->listeners_.onNotebookBusy) self->listeners_.onNotebookBusy(self->noteId_);
      }
      self.reset();  // a process nobody holds any more stops waiting
      co_await sleep(kBusyRetryInterval);
      self = weak.lock();
      if (!self) co_return;
    }
  } catch (const std::exception&) {
    // The conversation opens empty; the page was told by the load in every case it ran.
  }
  if (!self) self = weak.lock();
  if (!self) co_return;
  self->waitsForNotebook_ = false;
  self->loaded_ = true;
  if (self->saveAfterLoad_) {
    self->saveAfterLoad_ = false;
    co_await saveConversation(self);
  }
}

Task<bool> Conversation::loadMessages(std::shared_ptr<Conversation> self) {
  std::string fallback =
      co_await AppSetting::getUserStringConfig("defaultModelId", "Gemini-2.0-exp");
  self->modelId_ = co_await AppSetting::getUserStringConfig("modelId", fallback);
  std::optional<DatabaseService::DecodedConversation> row;
  bool recovered = false;
  try {
    row = co_await self->database_->getDecodedConversation(self->notebookId_, self->noteId_);
  } catch (const std::exception& error) {
    if (database::isBusyError(error)) co_return false;
    // A row that cannot be read at all must not be written over by the next save.
    self->savesWithheld_ = true;
    self->append(failureNote(tr(kHistoryUnreadableKey)));
  }
  if (row) {
    self->saveBase_->set({self->noteId_, row->stamp});
    // A conversation of an older notebook has no model of its own yet.
    if (!row->record.modelId.empty()) self->modelId_ = row->record.modelId;
    // A time that does not parse costs the time only, never the messages.
    self->updatedAt_ = updatedAtMillis(row->record.updatedAt);
    auto& stored = row->messages;
    if (stored.is_array()) {
      // An exchange cut short by the app's death is ended now, as an ended one is: said so,
      // saved so, and told as finished (which titles a new conversation).
      recovered = co_await adoptStored(self, std::move(stored));
      if (recovered) self->saveAfterLoad_ = true;
    } else {
      co_await setStoredTextAside(self, row->record.messages);
    }
  }
  self->notify(recovered, self->modelId_);
  co_return true;
}

Task<void> Conversation::setStoredTextAside(std::shared_ptr<Conversation> self, std::string text) {
  std::string note;
  try {
    std::string path =
        co_await self->database_->keepConversationTextAside(self->notebookId_, self->noteId_, text);
    note = fillPlaceholders(tr(kHistorySetAsideKey), {{"file", path}});
  } catch (const std::exception&) {
    // No copy: the stored text stays the only one, so nothing of this process is saved.
    self->savesWithheld_ = true;
    note = tr(kHistoryUnreadableKey);
  }
  self->append(failureNote(note));
}

namespace {

// The stored messages as the conversation takes them, made on a worker: every stored key
// stays (an answer's model, times, its error), so the next save writes back what was read;
// role and content are made texts, and the mark of a question still waiting goes, as the
// answer it waited for is settled here. Each message also comes as an immutable copy for the
// saves to share, so that no copy of a long text is made on the main loop later.
struct AdoptedList {
  std::vector<nlohmann::ordered_json> messages;
  std::vector<std::shared_ptr<const nlohmann::ordered_json>> shared;
  bool recovered = false;
};

AdoptedList adoptedList(nlohmann::ordered_json stored, const std::string& noAnswer,
                        const std::string& cutShortMark) {
  AdoptedList list;
  auto note = [](std::string role, std::string content) {
    nlohmann::ordered_json message;
    message["role"] = std::move(role);
    message["content"] = std::move(content);
    return message;
  };
  bool answerCut = false;
  list.messages.reserve(stored.size() + 1);
  for (auto& element : stored) {
    const bool pending = isPendingQuestion(element);
    nlohmann::ordered_json message = note("", "");
    if (element.is_object()) {
      // Room for every key at once: the map's pairs are copied, not moved, when it grows, and
      // one of them may hold an answer of many megabytes.
      message.get_ref<nlohmann::ordered_json::object_t&>().reserve(element.size() + 2);
      for (auto& [key, value] : element.items()) {
        if (key == Conversation::kAnswerPending) continue;
        if (key == "role" || key == "content") {
          // Taken rather than copied: a long conversation's text is moved once, not twice.
          message[key] =
              value.is_string() ? std::move(value.get_ref<std::string&>()) : textOf(value);
        } else {
          message[key] = std::move(value);
        }
      }
    }
    const std::string role = message["role"].get<std::string>();
    if (answerCut && role == "assistant") {
      auto& content = message["content"].get_ref<std::string&>();
      content += (content.empty() ? "" : "\n\n") + cutShortMark;
    }
    if (answerCut && role != "assistant") list.messages.push_back(note("assistant", noAnswer));
    answerCut = pending;
    list.recovered = list.recovered || answerCut;
    list.messages.push_back(std::move(message));
  }
  if (answerCut) list.messages.push_back(note("assistant", noAnswer));
  list.shared.reserve(list.messages.size());
  for (const auto& message : list.messages)
    list.shared.push_back(std::make_shared<const nlohmann::ordered_json>(message));
  return list;
}

}  // namespace

Task<bool> Conversation::adoptStored(std::shared_ptr<Conversation> self,
                                     nlohmann::ordered_json stored) {
  Task<AdoptedList> made = offload(
      [stored = std::move(stored), noAnswer = tr(kNoAnswerKey), mark = tr(kCutShortKey)]() mutable {
        return adoptedList(std::move(stored), noAnswer, mark);
      });
  AdoptedList list = co_await made;
  // What this process made while the load ran (a send that did not wait) stays, after the
  // stored messages, with its handles unchanged.
  std::vector<uint64_t> handles;
  handles.reserve(list.messages.size() + self->handles_.size());
  for (size_t i = 0; i < list.messages.size(); ++i) {
    handles.push_back(self->nextHandle_++);
    self->saved_[handles.back()] = {std::move(list.shared[i]), {}};
  }
  std::vector<nlohmann::ordered_json> messages = std::move(list.messages);
  messages.reserve(messages.size() + self->messages_.size());
  for (auto& message : self->messages_) messages.push_back(std::move(message));
  handles.insert(handles.end(), self->handles_.begin(), self->handles_.end());
  self->messages_ = std::move(messages);
  self->handles_ = std::move(handles);
  co_return list.recovered;
}

Task<void> Conversation::sendMessage(std::string text, AIModel model) {
  return send(shared_from_this(), std::move(text), std::move(model));
}

Task<void> Conversation::send(std::shared_ptr<Conversation> self, std::string text, AIModel model) {
  if (self->isProcessing_) co_return;
  self->isProcessing_ = true;
  self->modelId_ = model.id;
  const uint64_t serial = ++self->sendSerial_;
  const std::string modelKey = model.id;
  // Text that is not valid UTF-8 is repaired here, once, rather than failing a save later.
  text = toValidUtf8(text);
  std::optional<std::string> failure;
  try {
    // The messages before this question, shared with the saves: the history is copied out of
    // them on a worker, whatever their length.
    const MessageSnapshot before = self->snapshot(false);
    const auto keep = static_cast<size_t>(std::max<int64_t>(0, self->maxHistory_));
    nlohmann::ordered_json prompt;
    prompt["role"] = "user";
    prompt["content"] = text;
    prompt["timestamp"] = wallNowMillis();
    prompt[kAnswerPending] = true;
    self->questionHandle_ = self->append(std::move(prompt));
    nlohmann::ordered_json answer;
    answer["role"] = "assistant";
    answer["content"] = "";
    answer["timestamp"] = wallNowMillis();
    answer["model"] = model.id;
    const uint64_t answerHandle = self->append(std::move(answer));
    self->answerHandle_ = answerHandle;
    // The answer streamed before keeps sharing its text with the saves.
    if (auto before = self->streamed_ ? self->find(self->streamedHandle_) : std::nullopt)
      self->saved_[self->streamedHandle_] = {withoutContent(self->messages_[*before]),
                                             self->streamed_->snapshot()};
    self->streamed_ = std::make_unique<StreamedAnswer>();
    self->streamedHandle_ = answerHandle;
    UnsettledConversations::shared().add(self);
    // The question is kept from the moment it is sent, whatever happens to its answer.
    spawn(saveConversation(self));

    co_await self->aiService_->setAIModel(model, self->platform_, self->appVersion_);
    Task<ChatHistory> made = offload([before, keep] { return before.chatHistory(keep); });
    ChatHistory history = co_await made;
    // A cancel during the set-up removed this exchange: no stream for it.
    if (serial == self->sendSerial_) {
      ChatStreamHandlers handlers;
      const std::string productName = model.productName;
      handlers.onChunk = [self, answerHandle, productName, modelKey](const std::string& chunk) {
        if (auto index = self->find(answerHandle)) {
          // In place: copying the growing answer for each chunk would cost its whole length.
          self->extendAnswer(*index, chunk);
          self->edit(*index)["modelName"] = productName;
        }
        self->scheduleStreamSave();
        self->notify(false, modelKey);
      };
      handlers.onError = [self, answerHandle, modelKey](const std::string& error) {
        if (auto index = self->find(answerHandle)) {
          // Its content is replaced: the streamed text is no longer what it holds.
          if (self->streamedHandle_ == answerHandle) self->streamed_.reset();
          auto& message = self->edit(*index);
          const auto& arrived = message["content"];
          message["content"] = answerAfterFailure(
              arrived.is_string() ? arrived.get_ref<const std::string&>() : textOf(arrived),
              error, failureText(error, kAnswerFailed));
          message["error"] = true;
        }
        self->answerEnded();
        self->endExchange();
        self->isProcessing_ = false;
        self->streaming_ = false;
        self->streamSave_.cancel();
        self->notify(true, modelKey);
        spawn(saveConversation(self));
      };
      handlers.onDone = [self, modelKey] {
        self->answerEnded();
        self->endExchange();
        self->isProcessing_ = false;
        self->streaming_ = false;
        self->streamSave_.cancel();
        self->updatedAt_ = wallNowMillis();
        self->notify(true, modelKey);
        spawn(saveConversation(self));
        // Let go of the handlers (they hold the process) once the answer is through.
        self->subscription_ = {};
      };
      self->streaming_ = true;
      self->subscription_ =
          self->aiService_->chatStream(text, std::move(history), std::move(handlers));
    }
  } catch (const std::exception& error) {
    failure = errorText(error);
  }
  if (failure && serial == self->sendSerial_) {
    self->append(failureNote(failureText(*failure, nullptr)));
    self->endExchange();
    self->isProcessing_ = false;
    self->streaming_ = false;
    self->subscription_ = {};
    self->notify(true, modelKey);
    // The question was saved as sent: what became of it is saved too.
    spawn(saveConversation(self));
  }
  self->notify(false, modelKey);
}

void Conversation::endExchange() {
  if (auto index = find(questionHandle_)) edit(*index).erase(kAnswerPending);
}

void Conversation::endStream() {
  if (streaming_) {
    subscription_.cancel();
    subscription_ = {};
    streaming_ = false;
  }
  answerEnded();
  streamSave_.cancel();
}

void Conversation::scheduleStreamSave() {
  if (streamSave_.active()) return;
  std::weak_ptr<Conversation> weak = weak_from_this();
  streamSave_ = Timer::oneShot(kStreamSaveInterval, [weak] {
    if (auto self = weak.lock(); self && self->isProcessing_) spawn(saveConversation(self));
  });
}

void Conversation::cancel() {
  endStream();
  // A send still in its set-up sees this and starts no stream.
  ++sendSerial_;
  spawn(deleteMessage(static_cast<int64_t>(messages_.size()) - 1));
  isProcessing_ = false;
  updatedAt_ = wallNowMillis();
  notify(true, modelId_);
}

void Conversation::stop() {
  if (!isProcessing_) return;
  const bool arrived = streaming_ && !messages_.empty() && hasText(messages_.back());
  if (!arrived) return cancel();
  endStream();
  ++sendSerial_;
  endExchange();
  isProcessing_ = false;
  updatedAt_ = wallNowMillis();
  notify(true, modelId_);
  spawn(saveConversation(shared_from_this()));
}

void Conversation::discard() {
  endStream();
  ++sendSerial_;    // a send still in its set-up starts no stream
  ++changeSerial_;  // the outcome of a save on its way counts no more
  savesWithheld_ = true;
  saveAfterLoad_ = false;
  unsaved_ = false;
  saveRetry_.cancel();
  isProcessing_ = false;
}

Task<void> Conversation::endForClose() {
  auto self = shared_from_this();
  if (self->isProcessing_) {
    self->endStream();
    ++self->sendSerial_;  // a send still in its set-up starts no stream now
    if (auto index = self->find(self->answerHandle_)) {
      const bool arrived = hasText(self->messages_[*index]);
      self->extendAnswer(*index, (arrived ? "\n\n" : "") + tr(kCutShortKey));
    }
    self->endExchange();
    self->isProcessing_ = false;
    self->updatedAt_ = wallNowMillis();
    self->notify(true, self->modelId_);
  } else if (!self->unsaved_ && self->savesInFlight_ == 0) {
    co_return;  // the store holds it all
  }
  // The last save decides: saves run in order, each writing the whole list. A store that
  // fails it, or does not answer in time, leaves the conversation to be kept aside.
  bool saved = false;
  if (self->loaded_ && !self->savesWithheld_) {
    Task<bool> inTime = waitAtMost(saveConversation(self), kExitSaveLimit);
    saved = co_await inTime && !self->unsaved_;
  }
  if (saved || self->savesWithheld_) co_return;
  co_await keepAside(self);
}

Task<void> Conversation::keepAside(std::shared_ptr<Conversation> self) {
  const std::string what = "The conversation " + self->noteId_ + " of the notebook \"" +
                           self->notebookId_ + "\" could not be saved at exit";
  const std::string lossKey = "conversation\n" + self->notebookId_ + "\n" + self->noteId_;
  try {
    Task<std::string> kept = self->database_->keepUnsavedConversation(
        self->notebookId_, self->noteId_, self->modelId_, self->savedMessages());
    const std::string path = co_await kept;
    logLine(what + "; it is kept in " + path + " and put back at the next start");
    ExitLosses::shared().remove(lossKey);
  } catch (...) {
    logLine(what + ", and no copy of it could be kept: " + errorText(std::current_exception()));
    // Neither the notebook nor the keep-aside folder took it: the end must say so.
    const std::string title = database::conversationTitle(
        ConversationRecord::encodeMessages(self->savedMessages().questions()),
        tr("aichatpage.new_chat"));
    ExitLosses::shared().add(
        lossKey, {trParams("exit_losses.conversation",
                           {{"title", title}, {"notebook", self->notebookId_}}),
                  readableError(std::current_exception()), [self] { return keepAside(self); }});
  }
}

Task<void> Conversation::deleteMessage(int64_t index) {
  auto self = shared_from_this();
  if (index < 0 || index >= static_cast<int64_t>(self->messages_.size())) co_return;
  const size_t at = static_cast<size_t>(index);
  const std::string role = textOf(self->messages_[at].value("role", nlohmann::ordered_json()));
  auto roleAt = [&](size_t i) {
    return textOf(self->messages_[i].value("role", nlohmann::ordered_json()));
  };
  if (role == "user") {
    if (at + 1 < self->messages_.size() && roleAt(at + 1) == "assistant") self->removeAt(at + 1);
    self->removeAt(at);
  } else if (role == "assistant" && at > 0 && roleAt(at - 1) == "user") {
    self->removeAt(at);
    self->removeAt(at - 1);
  } else {
    self->removeAt(at);
  }
  self->notify(false, self->modelId_);
  self->updatedAt_ = wallNowMillis();
  co_await saveConversation(self);
}

Task<void> Conversation::clearMessages() {
  auto self = shared_from_this();
  self->messages_.clear();
  self->handles_.clear();
  self->saved_.clear();
  self->streamed_.reset();
  self->notify(false, self->modelId_);
  co_await saveConversation(self);
  self->updatedAt_ = wallNowMillis();
}

Task<void> Conversation::saveConversation(std::shared_ptr<Conversation> self) {
  if (!self->loaded_) {
    self->saveAfterLoad_ = true;
    co_return;
  }
  if (self->savesWithheld_) co_return;
  const uint64_t serial = ++self->changeSerial_;
  std::string failure;
  std::optional<DatabaseService::SaveOutcome> outcome;
  // Known to the app's end until the store has answered.
  ++self->savesInFlight_;
  UnsettledConversations::shared().add(self);
  try {
    // Saves run in the order asked for: each compares with what the one before it wrote.
    Task<DatabaseService::SaveOutcome> saving = self->database_->saveConversationMessages(
        self->notebookId_, self->saveBase_, self->modelId_, self->savedMessages(),
        DatabaseService::keptTitles());
    outcome = co_await saving;
  } catch (...) {
    failure = readableError(std::current_exception());
  }
  --self->savesInFlight_;
  if (outcome && outcome->keptBeside) self->movedTo(*outcome->keptBeside);
  // Saves run in the order asked for and each writes the whole list: the latest one's
  // outcome is what the store holds.
  if (serial != self->changeSerial_) co_return;
  if (failure.empty()) {
    self->unsaved_ = false;
    self->saveRetry_.cancel();
    co_return;
  }
  self->saveFailed(self, failure);
}

void Conversation::movedTo(const database::NotesTree::Beside& kept) {
  // The stored conversation is the other writer's now; this one goes on in its own.
  const std::string was = std::exchange(noteId_, kept.id);
  logLine("The conversation " + was + " of the notebook \"" + notebookId_ +
          "\" was changed by another program meanwhile; this window's messages are kept as " +
          kept.id);
  if (listeners_.onKeptBeside) listeners_.onKeptBeside(was, kept.id, kept.title);
}

void Conversation::saveFailed(std::shared_ptr<Conversation> self, const std::string& error) {
  // The store kept what it held (the write was one transaction); the list stays in memory,
  // and the process with it until a save goes through: tried again after a while, at the next
  // change, and at the app's end.
  const bool first = !unsaved_;
  unsaved_ = true;
  UnsettledConversations::shared().add(self);
  if (!saveRetry_.active())
    saveRetry_ = Timer::oneShot(kSaveRetryInterval, [self] { spawn(saveConversation(self)); });
  if (first && listeners_.onSaveFailure) listeners_.onSaveFailure(noteId_, error);
}

MessageSnapshot Conversation::savedMessages() {
  return snapshot(true);
}

MessageSnapshot Conversation::snapshot(bool withoutPendingAnswer) {
  MessageSnapshot snapshot;
  for (size_t i = 0; i < messages_.size(); ++i) {
    const uint64_t handle = handles_[i];
    if (withoutPendingAnswer && isProcessing_ && handle == answerHandle_ && !hasText(messages_[i]))
      continue;
    if (streamed_ && handle == streamedHandle_) {
      // Its keys as they are now, its text as the blocks hold it: nothing long is copied.
      snapshot.add({withoutContent(messages_[i]), streamed_->snapshot()});
      continue;
    }
    auto [entry, made] = saved_.try_emplace(handle);
    if (made) entry->second.message = std::make_shared<const nlohmann::ordered_json>(messages_[i]);
    snapshot.add(entry->second);
  }
  return snapshot;
}

}  // namespace corvelo
