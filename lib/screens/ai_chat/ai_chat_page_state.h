#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"
#include "lib/models/ai_model.h"
#include "lib/models/note.h"
#include "lib/models/notebook.h"
#include "lib/screens/ai_chat/background_users.h"
#include "lib/services/ai/ai_errors.h"
#include "lib/services/background_service.h"
#include "lib/services/conversation.h"

namespace corvelo {

class DatabaseService;

// The AI chat page's behaviour: the notebook and its tree of folders and conversations, the
// selected conversation with its Conversation, the enabled models and the current one. No
// widgets: the view reads the fields and `refresh` tells it to redraw. Processes outlive the
// state (a streaming answer finishes and saves after the page is gone); their reports to a
// state that is gone do nothing.
class AIChatPageState {
 public:
  static constexpr const char* kFallbackModelId = "Gemini-2.0-exp";
  // The notice of a conversation that could not be saved ("@title", "@error").
  static constexpr const char* kSaveFailedKey = "aichatpage.errors.save_failed";
  // The notice of a conversation whose notebook another program holds locked ("@title").
  static constexpr const char* kNotebookBusyKey = "aichatpage.errors.notebook_busy";
  // The notice of a conversation another writer changed meanwhile, whose messages in this
  // window were kept as a conversation of their own ("@title").
  static constexpr const char* kKeptBesideKey = "aichatpage.errors.kept_beside";

  struct Hooks {
    std::function<void()> refresh;
    // An error notice: the message under the translated error title.
    std::function<void(const std::string&)> error;
    // The message list should show its end.
    std::function<void()> scrollToEnd = {};
    // A send was accepted: the input lets go of its text.
    std::function<void()> clearInput = {};
    std::function<void(const std::string&)> logEvent = {};  // none: the app's
    // The notice about a model list that could not be fetched; "" when there is none.
    std::function<void(const std::string&)> modelListNotice = {};
  };
  struct Dependencies {
    DatabaseService* database = nullptr;                           // none: the store's instance
    std::function<Task<std::vector<AIModel>>()> enabledModels;     // none: AIModel's
    std::function<std::unique_ptr<AllAIService>()> makeAIService;  // none: the app's
    // The app-wide configuration sync; none: BackgroundService.
    std::function<bool()> backgroundStarted, backgroundInitialized;
    std::function<void()> startBackground, stopBackground;
    std::function<std::optional<BackgroundService::ModelListProblem>()> modelListProblem;
  };

  explicit AIChatPageState(Hooks hooks);
  AIChatPageState(Hooks hooks, Dependencies deps);
  ~AIChatPageState();
  AIChatPageState(const AIChatPageState&) = delete;
  AIChatPageState& operator=(const AIChatPageState&) = delete;

  // Starts the set-up without waiting for it; `setUpDone` tells when it has ended.
  void setUp();
  Task<void> initializeApp();
  Task<void> loadModels();
  void updateModelWithId(const std::string& id);
  void updateModel(const AIModel& model);
  // The picker's choice: the listed model with that id (the first when none has it).
  void chooseModel(const std::string& id);
  Task<void> loadConversation();
  void updateMessage(const std::string& noteId, bool finished, const std::string& modelId);

  // Sending and stopping. A stop ends the answer where it is and keeps what has arrived.
  void clickOnSend(bool isBusy, const std::string& text);
  Task<void> sendMessage(std::string text);
  // A prompt chosen in the prompt sheet, sent as typed text is.
  void sendPrompt(const std::string& text);
  void clearAllMessages();
  void deleteMessagePair(int64_t index);

  // Tree.
  Task<void> loadNotebooks();
  Task<void> selectNotebook(Notebook notebook);
  // Reads the top level again; a restore selects the remembered node (else the first) when
  // nothing else was selected meanwhile.
  Task<void> loadNotes(bool restoreSelection = true);
  Task<void> loadFolderChildren(Note folder);
  void toggleFolderExpansion(const Note& folder);
  Task<void> selectNote(Note note);
  Task<void> reloadNote(Note node, bool clearSelection);
  Task<void> renameNoteTitle(Note node, std::string title);
  Task<void> createNewNote();
  Task<void> createFolder(std::string name, std::string parentId);
  Task<void> duplicateNote(Note node);
  // Deletes the node and, for a folder, everything below it.
  Task<void> deleteNote(Note node);
  Task<void> performSearch(std::string text);
  Task<void> performEndSearch();
  // The folder a new folder may go into besides the top level: the selected folder, or the
  // folder of the selected conversation; none at the top level or when it cannot be read.
  Task<std::optional<Note>> newFolderParent();
  // Where a node may be moved or copied to: the top level (kRootTargetId, titled kRootTitle)
  // first, then every folder of the notebook, depth first, but neither the node nor anything
  // below it. None when the tree could not be read (the error is shown).
  Task<std::optional<std::vector<Note>>> folderTargets(Note node);
  // Moving and copying to a target of folderTargets. False when the store failed (the error
  // is shown, the dialog stays).
  Task<bool> moveNote(Note node, std::string targetId);
  Task<bool> copyNote(Note node, std::string targetId);
  static constexpr const char* kRootTargetId = "root";
  // The parent id a target stands for: the top level for the root target.
  static std::string parentIdOfTarget(const std::string& targetId);

  // The title as the tree shows it: 47 UTF-16 units and "..." past 50, cut on a code point.
  static std::string displayTitle(const std::string& title);
  static std::string orderText(int64_t orderBy);
  // The title bar's time label of an epoch-milliseconds time, as seen at nowMs.
  static std::string formatDateTime(int64_t timeMs, int64_t nowMs);

  bool isLoading() const { return isLoading_; }
  bool setUpDone() const { return setUpDone_; }
  bool isSearching() const { return isSearching_; }
  const std::vector<Notebook>& notebooks() const { return notebooks_; }
  const std::optional<Notebook>& selectedNotebook() const { return selectedNotebook_; }
  const std::vector<Note>& notes() const { return notes_; }
  const std::optional<Note>& selectedNote() const { return selectedNote_; }
  const std::set<std::string>& expandedFolders() const { return expandedFolders_; }
  const std::map<std::string, std::vector<Note>>& folderChildren() const { return folderChildren_; }
  const std::optional<std::vector<AIModel>>& models() const { return models_; }
  const std::optional<AIModel>& selectedModel() const { return selectedModel_; }
  // The open conversation's process, when a conversation is open and has one.
  std::shared_ptr<Conversation> process() const;
  bool hasProcess(const std::string& noteId) const { return chatProcesses_.count(noteId) > 0; }
  bool isConversationOpen() const;
  bool isBusy() const;
  // Whether the current model is the open conversation's: false from opening a conversation
  // until its process has told the page its model. Meanwhile nothing is sent and the picker
  // waits, so that no send goes to the model of the conversation shown before.
  bool isModelSettled() const;

 private:
  std::string notebookIdFor(const Note& note) const;
  std::shared_ptr<Conversation> ensureProcess();
  // Another writer changed the stored conversation `was`: its process goes on as `keptAs`.
  void conversationKeptBeside(const std::string& was, const std::string& keptAs,
                              const std::string& title);
  // The title of a conversation of the tree as shown, for notices about it.
  std::string knownTitle(const std::string& noteId) const;
  // Whether `process` is the one the page holds for that conversation now.
  bool holds(const std::string& noteId, const std::shared_ptr<Conversation>& process) const;
  Task<void> loadModel();
  Task<void> loadDefaultModel();
  // Until the app has a model list: the notice of why not, once a second; then the models
  // again, the fetched ones among them.
  Task<void> waitForModelList();
  void refresh();
  void logEvent(const std::string& name);
  // A failed store operation while the page is shown: the error notice with its text.
  void showError(const std::string& text);
  // A failed store call while the page is shown: the translation of `messageKey` with the
  // error's text as its parameter, or "error: " and the text.
  void showFailure(const char* messageKey, std::exception_ptr failure);
  // Waits for a store call; a failure is shown and gives false (none), and so does a page
  // that went away meanwhile.
  Task<bool> storeStep(Task<void> call, const char* messageKey = nullptr);
  template <typename T>
  Task<std::optional<T>> storeValue(Task<T> call, const char* messageKey = nullptr) {
    auto alive = lifetime_.token();
    std::optional<T> value;
    std::exception_ptr failure;
    try {
      value = co_await call;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!alive) co_return std::nullopt;
    if (failure) showFailure(messageKey, failure);
    co_return value;
  }
  // The store's notebooks, each opened once; the default one made when there is none.
  Task<std::vector<Notebook>> openNotebooks();
  // Every node of the notebook: the top level, then each top-level folder's contents, depth
  // first, so that a folder always comes before what it holds.
  Task<std::vector<Note>> readWholeTree(std::string notebookId);
  // Lets go of the processes of deleted conversations, also those no longer on the page (left
  // while a save failed): a running answer of one is stopped, and none of them saves again.
  void dropProcesses(const std::string& notebookId, const std::vector<std::string>& noteIds);
  Task<void> appendFolderContents(const std::string& notebookId, const Note& folder,
                                  std::vector<Note>& into);
  BackgroundUsers::Service backgroundService() const;

  Hooks hooks_;
  Dependencies deps_;
  DatabaseService* database_;
  int64_t notesOrderBy_ = 0;
  bool isLoading_ = true;
  bool setUpDone_ = false;
  bool isSearching_ = false;
  bool usesBackground_ = false;
  std::vector<Notebook> notebooks_;
  std::optional<Notebook> selectedNotebook_;
  std::vector<Note> notes_;
  std::optional<Note> selectedNote_;
  std::set<std::string> expandedFolders_;
  std::map<std::string, std::vector<Note>> folderChildren_;
  std::optional<std::vector<AIModel>> models_;
  std::optional<AIModel> selectedModel_;
  std::map<std::string, std::shared_ptr<Conversation>> chatProcesses_;
  std::map<std::string, std::string> pickedModels_;  // note id: the model picked for it
  uint64_t modelsListener_ = 0;
  uint64_t selectionSerial_ = 0;  // moves on with every selection; stale loads see it moved
  // Moves on with every read of the top level and every search: only the latest one's answer
  // is shown.
  uint64_t topLevelSerial_ = 0;
  std::string modelSettledFor_;  // the note whose report chose the current model
  Lifetime lifetime_;
};

}  // namespace corvelo
