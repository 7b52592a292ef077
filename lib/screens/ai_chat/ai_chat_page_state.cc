#include "lib/screens/ai_chat/ai_chat_page_state.h"

#include <cstdio>
#include <ctime>

#include "lib/core/async/timer.h"
#include "lib/screens/ai_chat/chat_text.h"
#include "lib/screens/ai_chat/live_conversations.h"
#include "lib/screens/ai_chat/model_list_notice.h"
#include "lib/services/background_service.h"
#include "lib/services/database/date_time.h"
#include "lib/services/database_service.h"
#include "lib/services/event_logging_service.h"
#include "lib/services/readable_error.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/app_translations.h"

namespace corvelo {

AIChatPageState::AIChatPageState(Hooks hooks) : AIChatPageState(std::move(hooks), Dependencies{}) {}

AIChatPageState::AIChatPageState(Hooks hooks, Dependencies deps)
    : hooks_(std::move(hooks)), deps_(std::move(deps)) {
  database_ = deps_.database ? deps_.database : &DatabaseService::instance();
  if (!deps_.enabledModels) deps_.enabledModels = [] { return AIModel::getAllEnabledModels(); };
  if (!deps_.backgroundStarted)
    deps_.backgroundStarted = [] { return BackgroundService::instance().started(); };
  if (!deps_.backgroundInitialized)
    deps_.backgroundInitialized = [] { return BackgroundService::instance().initialized(); };
  if (!deps_.startBackground) deps_.startBackground = [] { BackgroundService::instance().start(); };
  if (!deps_.stopBackground) deps_.stopBackground = [] { BackgroundService::instance().stop(); };
  if (!deps_.modelListProblem)
    deps_.modelListProblem = [] { return BackgroundService::instance().modelListProblem(); };
}

AIChatPageState::~AIChatPageState() {
  lifetime_.end();
  if (modelsListener_) AIModel::removeModelsChangedListener(modelsListener_);
  // The sync is app-wide: it stops only when its last chat page goes and no one else runs it.
  if (usesBackground_) BackgroundUsers::release(backgroundService());
  // Running answers go on in their processes, which hold themselves until they have saved.
}

void AIChatPageState::setUp() {
  spawn(initializeApp());
  usesBackground_ = true;
  BackgroundUsers::acquire(backgroundService());
  auto alive = lifetime_.token();
  modelsListener_ = AIModel::addModelsChangedListener([this, alive] {
    if (alive) spawn(loadModels());
  });
}

BackgroundUsers::Service AIChatPageState::backgroundService() const {
  return {deps_.backgroundStarted, deps_.startBackground, deps_.stopBackground};
}

Task<void> AIChatPageState::initializeApp() {
  auto alive = lifetime_.token();
  std::exception_ptr failure;
  try {
    auto order = AppSetting::getUserIntConfig("notes_order_by", 0);
    notesOrderBy_ = co_await order;
    if (!alive) co_return;
    co_await database_->initialize();
    if (!alive) co_return;
    co_await loadNotebooks();
    if (!alive) co_return;
    co_await loadModels();
    if (!alive) co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  // The page is usable without the app's model list: the tree, the user's own models, and a
  // notice while the list cannot be fetched.
  isLoading_ = false;
  setUpDone_ = true;
  refresh();
  if (failure) showFailure(nullptr, failure);
  if (!deps_.backgroundInitialized()) spawn(waitForModelList());
}

Task<void> AIChatPageState::waitForModelList() {
  auto alive = lifetime_.token();
  std::string shown;
  auto tell = [&](std::string notice) {
    if (notice == shown || !hooks_.modelListNotice) return;
    shown = std::move(notice);
    hooks_.modelListNotice(shown);
  };
  while (!deps_.backgroundInitialized()) {
    auto problem = deps_.modelListProblem();
    tell(problem && !problem->failures.empty() ? modelListNotice(*problem, steadyNow()) : "");
    co_await sleep(std::chrono::seconds(1));
    if (!alive) co_return;
  }
  tell("");
  std::exception_ptr failure;
  try {
    co_await loadModels();
  } catch (...) {
    failure = std::current_exception();
  }
  if (alive && failure) showFailure(nullptr, failure);
}

Task<void> AIChatPageState::loadModels() {
  auto alive = lifetime_.token();
  std::exception_ptr failure;
  try {
    auto models = co_await deps_.enabledModels();
    if (!alive) co_return;
    models_ = std::move(models);
    // A change of the model lists starts every conversation afresh from its own model.
    pickedModels_.clear();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  refresh();
  if (models_) spawn(loadModel());
  if (failure) std::rethrow_exception(failure);
}

Task<void> AIChatPageState::loadModel() {
  auto alive = lifetime_.token();
  co_await loadDefaultModel();
  if (!alive) co_return;
  spawn(loadConversation());
  refresh();
}

Task<void> AIChatPageState::loadDefaultModel() {
  auto alive = lifetime_.token();
  auto readFallback = AppSetting::getUserStringConfig("defaultModelId", kFallbackModelId);
  auto fallback = co_await readFallback;
  if (!alive) co_return;
  auto readId = AppSetting::getUserStringConfig("modelId", fallback);
  auto id = co_await readId;
  if (!alive) co_return;
  updateModelWithId(id);
}

void AIChatPageState::updateModelWithId(const std::string& id) {
  if (!models_ || models_->empty()) return;
  const AIModel* chosen = nullptr;
  for (const char* wanted : {id.c_str(), kFallbackModelId}) {
    for (const auto& m : *models_)
      if (m.id == wanted) {
        chosen = &m;
        break;
      }
    if (chosen) break;
  }
  updateModel(chosen ? *chosen : models_->front());
}

void AIChatPageState::updateModel(const AIModel& model) {
  logEvent("updateModel");
  if (model.id.empty()) return;
  if (selectedModel_ && selectedModel_->id == model.id) return;
  selectedModel_ = model;
  refresh();
  spawn(AppSetting::setUserStringConfig("selected_model_id", model.id));
}

void AIChatPageState::chooseModel(const std::string& id) {
  if (!models_ || models_->empty()) return;
  // The conversation's own model is on its way; a choice now would be undone by it.
  if (isConversationOpen() && !isModelSettled()) return;
  const AIModel* chosen = &models_->front();
  for (const auto& m : *models_)
    if (m.id == id) {
      chosen = &m;
      break;
    }
  // The pick is the open conversation's: its next send uses it, and its reports (when it is
  // opened again after a visit elsewhere) bring it back rather than the stored model. While an
  // answer streams the answering model wins, as each piece says.
  if (isConversationOpen() && !isBusy()) pickedModels_[*selectedNote_->id] = chosen->id;
  selectedModel_ = *chosen;
  refresh();
  updateModel(*chosen);
}

std::string AIChatPageState::notebookIdFor(const Note& note) const {
  if (note.notebookId && !note.notebookId->empty()) return *note.notebookId;
  return selectedNotebook_ ? selectedNotebook_->id : "";
}

bool AIChatPageState::isConversationOpen() const {
  return selectedNote_ && !selectedNote_->isFolderNote() && selectedNote_->id;
}

std::shared_ptr<Conversation> AIChatPageState::process() const {
  if (!isConversationOpen()) return nullptr;
  auto it = chatProcesses_.find(*selectedNote_->id);
  return it == chatProcesses_.end() ? nullptr : it->second;
}

bool AIChatPageState::isBusy() const {
  auto p = process();
  return p && p->isProcessing();
}

bool AIChatPageState::isModelSettled() const {
  return isConversationOpen() && modelSettledFor_ == *selectedNote_->id;
}

std::shared_ptr<Conversation> AIChatPageState::ensureProcess() {
  if (!selectedNote_ || !selectedNote_->id) return nullptr;
  const std::string noteId = *selectedNote_->id;
  if (auto it = chatProcesses_.find(noteId); it != chatProcesses_.end()) return it->second;
  auto notebookId = notebookIdFor(*selectedNote_);
  if (notebookId.empty()) return nullptr;
  auto alive = lifetime_.token();
  Conversation::Listeners listeners;
  listeners.onSaveFailure = [this, alive](const std::string& id, const std::string& error) {
    if (alive) showError(trParams(kSaveFailedKey, {{"title", knownTitle(id)}, {"error", error}}));
  };
  listeners.onNotebookBusy = [this, alive](const std::string& id) {
    if (alive) showError(trParams(kNotebookBusyKey, {{"title", knownTitle(id)}}));
  };
  listeners.onKeptBeside = [this, alive](const std::string& id, const std::string& keptAs,
                                         const std::string& title) {
    if (alive) conversationKeptBeside(id, keptAs, title);
  };
  Conversation::Dependencies deps{database_, deps_.makeAIService, std::move(listeners)};
  // Only the process the page holds for the conversation reports to it: one dropped while it
  // still loaded would settle the model with its late, maybe stale, answer. Filled once open()
  // has returned; a load done by then is passed on below.
  auto reporter = std::make_shared<std::weak_ptr<Conversation>>();
  // A running answer a dropped page left behind is taken over rather than read half-done.
  auto process = LiveConversations::open(
      noteId, notebookId,
      [this, alive, reporter](const std::string& id, bool finished, const std::string& modelId) {
        if (alive && holds(id, reporter->lock())) updateMessage(id, finished, modelId);
      },
      std::move(deps));
  *reporter = process;
  chatProcesses_[noteId] = process;
  if (process->loaded()) updateMessage(noteId, false, process->modelId());
  return process;
}

std::string AIChatPageState::knownTitle(const std::string& noteId) const {
  auto title = [&noteId](const std::vector<Note>& level) -> std::optional<std::string> {
    for (const auto& n : level)
      if (n.id == noteId) return n.title;
    return std::nullopt;
  };
  if (selectedNote_ && selectedNote_->id == noteId) return oneLineText(selectedNote_->title);
  if (auto found = title(notes_)) return oneLineText(*found);
  for (const auto& [folder, children] : folderChildren_)
    if (auto found = title(children)) return oneLineText(*found);
  return tr("aichatpage.new_chat");
}

void AIChatPageState::conversationKeptBeside(const std::string& was, const std::string& keptAs,
                                             const std::string& title) {
  // The process answers for the conversation it was kept as from now on.
  if (auto it = chatProcesses_.find(was); it != chatProcesses_.end()) {
    auto process = it->second;
    chatProcesses_.erase(it);
    chatProcesses_[keptAs] = std::move(process);
  }
  if (auto pick = pickedModels_.find(was); pick != pickedModels_.end()) {
    pickedModels_[keptAs] = pick->second;
    pickedModels_.erase(was);
  }
  showError(trParams(kKeptBesideKey, {{"title", oneLineText(title)}}));
  if (!selectedNote_ || selectedNote_->id != was) return;
  // The window goes on with what it shows, now as the conversation kept beside the other.
  Note kept = *selectedNote_;
  kept.id = keptAs;
  kept.title = title;
  selectedNote_ = kept;
  if (modelSettledFor_ == was) modelSettledFor_ = keptAs;
  if (selectedNotebook_)
    spawn(AppSetting::setUserStringConfig("last_note_id_" + selectedNotebook_->id, keptAs));
  refresh();
  spawn(reloadNote(kept, false));
}

bool AIChatPageState::holds(const std::string& noteId,
                            const std::shared_ptr<Conversation>& process) const {
  auto it = chatProcesses_.find(noteId);
  return process && it != chatProcesses_.end() && it->second == process;
}

Task<void> AIChatPageState::loadConversation() {
  if (!selectedNote_ || !selectedNote_->id) co_return;
  if (notebookIdFor(*selectedNote_).empty()) co_return;
  if (!hasProcess(*selectedNote_->id)) {
    ensureProcess();
    co_return;
  }
  // The process knows the conversation's model; the page's current one may be another
  // conversation's. One still loading reports its model itself.
  auto process = chatProcesses_[*selectedNote_->id];
  if (process->loaded()) updateMessage(*selectedNote_->id, false, process->modelId());
}

void AIChatPageState::updateMessage(const std::string& noteId, bool finished,
                                    const std::string& modelId) {
  auto it = chatProcesses_.find(noteId);
  if (it == chatProcesses_.end()) return;
  if (selectedNote_ && selectedNote_->id == noteId) {
    const auto& messages = it->second->messages();
    if (finished && messages.size() == 2) {
      const auto& content = messages[0]["content"];
      // A question of several lines titles the conversation on one line.
      spawn(renameNoteTitle(*selectedNote_,
                            oneLineText(content.is_string() ? content.get<std::string>() : "")));
    }
    std::string shownModel = modelId;
    if (auto pick = pickedModels_.find(noteId);
        pick != pickedModels_.end() && !it->second->isProcessing())
      shownModel = pick->second;
    if (selectedModel_ && shownModel == selectedModel_->id)
      refresh();
    else
      updateModelWithId(shownModel);
    if (modelSettledFor_ != noteId) {
      modelSettledFor_ = noteId;
      refresh();
    }
    if (hooks_.scrollToEnd) hooks_.scrollToEnd();
    return;
  }
  if (finished) chatProcesses_.erase(it);
}

void AIChatPageState::clickOnSend(bool isBusy, const std::string& text) {
  logEvent("clickSend");
  if (isBusy) {
    if (auto p = process()) p->stop();
    return;
  }
  spawn(sendMessage(text));
}

Task<void> AIChatPageState::sendMessage(std::string text) {
  auto alive = lifetime_.token();
  if (trimmedText(text).empty() || !isConversationOpen()) co_return;
  const auto noteId = *selectedNote_->id;
  if (!selectedModel_) {
    co_await loadDefaultModel();
    if (!alive) co_return;
    if (!selectedModel_ && models_ && !models_->empty()) {
      selectedModel_ = models_->front();
      refresh();
    }
    if (!selectedModel_) co_return;
    // The wait let the user move on: the text belongs to the conversation it was typed in.
    if (!selectedNote_ || selectedNote_->id != noteId) co_return;
  }
  auto process = ensureProcess();
  if (!process || process->isProcessing()) co_return;
  // Until the conversation's own model is known the text waits in the input.
  if (!isModelSettled()) co_return;
  if (hooks_.clearInput) hooks_.clearInput();
  pickedModels_.erase(noteId);  // the process answers with it from now on
  auto send = process->sendMessage(std::move(text), *selectedModel_);
  co_await send;
}

void AIChatPageState::sendPrompt(const std::string& text) {
  spawn(sendMessage(text));
}

void AIChatPageState::clearAllMessages() {
  if (auto p = process()) {
    spawn(p->clearMessages());
    refresh();
  }
}

void AIChatPageState::deleteMessagePair(int64_t index) {
  if (auto p = process()) {
    spawn(p->deleteMessage(index));
    refresh();
  }
}

void AIChatPageState::refresh() {
  if (hooks_.refresh) hooks_.refresh();
}

void AIChatPageState::logEvent(const std::string& name) {
  if (hooks_.logEvent)
    hooks_.logEvent(name);
  else
    EventLoggingService::instance().logEvent(name);
}

void AIChatPageState::showError(const std::string& text) {
  if (hooks_.error) hooks_.error(text);
}

void AIChatPageState::showFailure(const char* messageKey, std::exception_ptr failure) {
  // Store failures: a folder, file or damaged notebook is named in a sentence of its own.
  if (messageKey)
    showError(trParams(messageKey, {{"error", readableError(failure)}}));
  else
    showError("error: " + readableError(failure));
}

Task<bool> AIChatPageState::storeStep(Task<void> call, const char* messageKey) {
  auto alive = lifetime_.token();
  std::exception_ptr failure;
  try {
    co_await call;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return false;
  if (failure) showFailure(messageKey, failure);
  co_return !failure;
}

std::string AIChatPageState::displayTitle(const std::string& stored) {
  // Titles stored by older versions may hold line breaks; a row shows one line.
  const std::string title = oneLineText(stored);
  // Count UTF-16 units: a code point above U+FFFF takes two.
  size_t units = 0, cut = std::string::npos;
  for (size_t i = 0; i < title.size();) {
    unsigned char lead = title[i];
    size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    size_t width = len == 4 ? 2 : 1;
    if (units + width > 47 && cut == std::string::npos) cut = i;
    units += width;
    i += len;
  }
  if (units <= 50) return title;
  return title.substr(0, cut) + "...";
}

std::string AIChatPageState::orderText(int64_t orderBy) {
  switch (orderBy) {
    case 1:
      return "updated_at ASC";
    case 2:
      return "title ASC";
    case 3:
      return "title DESC";
    default:
      return "updated_at DESC";
  }
}

std::string AIChatPageState::formatDateTime(int64_t timeMs, int64_t nowMs) {
  const int64_t days = (nowMs - timeMs) / 86400000;  // truncated towards zero
  std::time_t seconds = static_cast<std::time_t>(timeMs / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char clock[16], date[32];
  std::snprintf(clock, sizeof clock, "%02d:%02d", local.tm_hour, local.tm_min);
  if (days == 0) return std::string("Today ") + clock;
  if (days == 1) return std::string("Yesterday ") + clock;
  if (days >= 3) {
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return date;
  }
  static const char* names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  return std::string(names[local.tm_wday]) + " " + clock;
}

}  // namespace corvelo
