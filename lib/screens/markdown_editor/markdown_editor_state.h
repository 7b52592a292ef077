#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"
#include "lib/core/async/timer.h"
#include "lib/core/clipboard.h"
#include "lib/screens/markdown_editor/document_store.h"
#include "lib/screens/markdown_editor/chunked_text.h"
#include "lib/screens/markdown_editor/text_controller.h"
#include "lib/services/shell/app_lifecycle.h"

namespace corvelo {

struct EditorNotice {
  bool success = false;  // else an error
  std::string title;
  std::string message;
  std::chrono::milliseconds duration = std::chrono::seconds(4);
};

struct SaveFileRequest {
  std::string title;          // the dialog's title
  std::string suggestedName;  // with the extension
  std::string extension;      // the one allowed, without the point
};

// One document of the list: its id and the one line the list shows of it.
struct DocumentRow {
  std::string id;
  std::string preview;
};

// The markdown editor's behaviour: the document list, the current document edited through
// the field's text controller and saved 500 ms after the last change, the formatting, copy,
// share and the three exports.
//
// Nothing typed is lost: a pending autosave is handed to the store, for the document it was
// typed into, before another document is opened or created, when the page goes and when the
// app closes; text typed with no document open makes a document of that text.
class MarkdownEditorState : public AppLifecycleObserver {
 public:
  static constexpr auto kAutoSaveDelay = std::chrono::milliseconds(500);

  struct Hooks {
    std::function<void()> redraw = {};
    std::function<void(const EditorNotice&)> notice = {};
    // The delete question; true for yes.
    std::function<Task<bool>()> confirmDelete = {};
    // The save-file dialog; nothing when cancelled.
    std::function<Task<std::optional<std::string>>(SaveFileRequest)> chooseSavePath = {};
    std::function<void(const std::string& text)> share = {};
  };

  MarkdownEditorState(std::string title, DocumentStore& store, Clipboard& clipboard,
                      TextController& controller, Hooks hooks);
  ~MarkdownEditorState() override;
  MarkdownEditorState(const MarkdownEditorState&) = delete;
  MarkdownEditorState& operator=(const MarkdownEditorState&) = delete;

  // The page opened: the list loads; no document is open.
  void start();

  Task<void> loadMarkdowns();
  Task<void> loadMarkdown(std::string id);
  // The field's text changed (the user's edit): the autosave starts again.
  void onContentChanged();
  Task<void> saveCurrentMarkdown();
  Task<void> createNewMarkdown();
  Task<void> deleteMarkdown(std::string id);
  void toggleEditMode();
  void handleFormat(std::string_view prefix, std::string_view suffix);
  Task<void> copyMarkdownToClipboard();
  Task<void> copyTextToClipboard();
  void shareContent();
  Task<void> exportToMarkdown();
  Task<void> exportToTxt();
  Task<void> exportToHtml();
  // Hands a pending autosave to the store now.
  void flush();

  Task<void> didChangeAppLifecycleState(AppLifecycleState state) override;

  const std::string& title() const { return title_; }
  const std::vector<DocumentRow>& markdowns() const { return markdowns_; }
  const std::optional<std::string>& currentMarkdownId() const { return currentMarkdownId_; }
  bool isEditMode() const { return isEditMode_; }
  bool isLoading() const { return isLoading_; }
  // Put together when first asked for after a change (the preview, the HTML export).
  const std::string& currentContent() const { return *sharedContent(); }
  // The same text, shared: a view of it takes no copy of a document of many megabytes.
  const std::shared_ptr<const std::string>& sharedContent() const;
  bool autoSavePending() const { return autoSaveTimer_.active(); }

 private:
  // The id of a document as the store's queue sees it: empty until the queued write that
  // creates it has run (on the store's thread, before any later write reads it).
  using DocumentSlot = std::shared_ptr<std::string>;

  // The stored text of the open document when the field cannot show it as it is (bytes that
  // are not UTF-8, NUL): copied into a file of its own before anything is stored over it.
  struct StoredOriginal {
    enum class Copy { notYet, asked, kept, failed };
    DocumentSlot slot;
    std::string text;
    std::atomic<Copy> copy = Copy::notYet;  // read by the store's job that writes over it
  };

  void autoSaveFired();
  // Copies the original into its file, queued before the first write over it; says where.
  Task<void> keepOriginalAside(std::shared_ptr<StoredOriginal> original);
  // Queues the text for the slot's document (made first when the slot is still empty);
  // answers whether it was stored. A failure is shown while the page is there.
  Task<bool> write(DocumentSlot slot, ChunkedText text);
  // A document's text as the field is to show it.
  struct OpenedText {
    std::shared_ptr<const std::string> shown;
    std::optional<std::string> original;  // the stored text, when the field cannot show it
    static OpenedText of(std::string stored);
  };
  void open(DocumentSlot slot, std::optional<std::string> id, OpenedText text);
  // Notes the digest of the document's stored text, made on the store's thread.
  Task<void> noteStoredDigest(DocumentSlot slot, Task<std::string> digest);
  Task<void> exportFile(std::string dialogTitle, std::string extension,
                        std::function<std::string()> content,
                        std::function<void(const std::string&)> failed,
                        std::function<void()> saved);
  // The notices of the Markdown and HTML exports, for the format's name.
  std::function<void()> fileSavedNotice(std::string format);
  std::function<void(const std::string&)> saveErrorNotice(std::string format);
  void putOnClipboard(const std::string& text, const char* copiedKey);
  void showError(const std::string& title, const std::string& message);
  void redraw() const;
  // `whole`, when given, is the same text in one string.
  void setCurrentContent(ChunkedText text, std::shared_ptr<const std::string> whole = nullptr);
  // Names, once per opening of the page, the notebook files the store skipped as damaged.
  Task<void> tellSkippedNotebooks();

  std::string title_;
  DocumentStore& store_;
  Clipboard& clipboard_;
  TextController& controller_;
  Hooks hooks_;

  bool isEditMode_ = true;
  bool isLoading_ = false;
  bool toldSkippedNotebooks_ = false;
  ChunkedText currentContent_;
  mutable std::shared_ptr<const std::string> currentContentText_;  // currentContent_ whole
  std::vector<DocumentRow> markdowns_;
  std::optional<std::string> currentMarkdownId_;
  DocumentSlot current_;        // the document the field shows; null with none open
  DocumentSlot pendingSlot_;    // the document the pending autosave belongs to
  std::shared_ptr<StoredOriginal> original_;  // of the open document, when it shows replaced
  Timer autoSaveTimer_;
  unsigned opened_ = 0;         // counts the field's changes of document
  unsigned listLoads_ = 0;
  Lifetime lifetime_;
};

}  // namespace corvelo
