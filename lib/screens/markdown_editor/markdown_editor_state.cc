#include "lib/screens/markdown_editor/markdown_editor_state.h"

#include <glib.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "lib/core/async/offload.h"
#include "lib/screens/markdown_editor/document_text.h"
#include "lib/screens/markdown_editor/gfm_convert.h"
#include "lib/screens/markdown_editor/html_page.h"
#include "lib/services/database/unsaved_documents.h"
#include "lib/services/readable_error.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

constexpr const char* kSaveErrorTitle = "Save Markdown Document error";
constexpr const char* kDeleteErrorTitle = "Delete Markdown Document error";
constexpr auto kShortNotice = std::chrono::seconds(1);
// What the document list reads of each document for its row: past the marks a row shows.
constexpr size_t kPreviewBytes = 4096;
// Long enough to read a file's path.
constexpr auto kLongNotice = std::chrono::seconds(10);

// The system's reason for a failed write, as far as GLib tells it.
std::errc writeFailureReason(const GError* error) {
  if (!error || error->domain != G_FILE_ERROR) return std::errc::io_error;
  switch (error->code) {
    case G_FILE_ERROR_ACCES:
    case G_FILE_ERROR_PERM:
      return std::errc::permission_denied;
    case G_FILE_ERROR_NOENT:
      return std::errc::no_such_file_or_directory;
    case G_FILE_ERROR_NOTDIR:
      return std::errc::not_a_directory;
    case G_FILE_ERROR_ISDIR:
      return std::errc::is_a_directory;
    case G_FILE_ERROR_NOSPC:
      return std::errc::no_space_on_device;
    case G_FILE_ERROR_ROFS:
      return std::errc::read_only_file_system;
    default:
      return std::errc::io_error;
  }
}

// Writes the file whole or not at all (a temporary file renamed over the old one). A failure
// names the file, so the notice can say which one could not be written.
void writeFileReplacing(const std::string& path, const std::string& content) {
  GError* error = nullptr;
  if (!g_file_set_contents(path.c_str(), content.data(), static_cast<gssize>(content.size()),
                           &error)) {
    const auto reason = std::make_error_code(writeFailureReason(error));
    g_clear_error(&error);
    throw std::filesystem::filesystem_error("cannot write", path, reason);
  }
}

}  // namespace

MarkdownEditorState::MarkdownEditorState(std::string title, DocumentStore& store,
                                         Clipboard& clipboard, TextController& controller,
                                         Hooks hooks)
    : title_(std::move(title)),
      store_(store),
      clipboard_(clipboard),
      controller_(controller),
      hooks_(std::move(hooks)) {
  AppLifecycle::addObserver(this);
}

MarkdownEditorState::~MarkdownEditorState() {
  AppLifecycle::removeObserver(this);
  flush();
}

void MarkdownEditorState::start() {
  controller_.setTextAndSelection("", {0, 0});
  isEditMode_ = true;
  setCurrentContent({});
  spawn(loadMarkdowns());
}

const std::shared_ptr<const std::string>& MarkdownEditorState::sharedContent() const {
  if (!currentContentText_)
    currentContentText_ = std::make_shared<const std::string>(currentContent_.str());
  return currentContentText_;
}

void MarkdownEditorState::setCurrentContent(ChunkedText text,
                                            std::shared_ptr<const std::string> whole) {
  currentContent_ = std::move(text);
  currentContentText_ = std::move(whole);
}

void MarkdownEditorState::redraw() const {
  if (hooks_.redraw) hooks_.redraw();
}

void MarkdownEditorState::showError(const std::string& title, const std::string& message) {
  if (hooks_.notice) hooks_.notice({.success = false, .title = title, .message = message});
}

Task<void> MarkdownEditorState::loadMarkdowns() {
  auto alive = lifetime_.token();
  const unsigned load = ++listLoads_;
  std::vector<DocumentRow> rows;
  try {
    // The previews are made beside the query, so a long document never crosses to this thread.
    Task<std::vector<DocumentRow>> read = store_.run<std::vector<DocumentRow>>(
        [](DocumentStore::Tables& tables) {
          std::vector<DocumentRow> found;
          // Of a long document only the start is read, as far as its row shows it.
          tables.eachMarkdownStart(kPreviewBytes, [&](const std::string& id, std::string_view start,
                                                      bool whole) {
            found.push_back({id, whole || previewFitsIn(start)
                                     ? previewContent(start)
                                     : previewContent(tables.getMarkdownContent(id).value_or(""))});
          });
          return found;
        });
    rows = co_await read;
  } catch (const std::exception&) {
    if (!alive || load != listLoads_) co_return;
    rows.clear();
  }
  if (!alive || load != listLoads_) co_return;
  markdowns_ = std::move(rows);
  redraw();
  if (!toldSkippedNotebooks_) {
    toldSkippedNotebooks_ = true;
    co_await tellSkippedNotebooks();
  }
}

Task<void> MarkdownEditorState::tellSkippedNotebooks() {
  auto alive = lifetime_.token();
  Task<std::string> read = store_.skippedNotebooksNotice();
  std::string notice = co_await read;
  if (alive && !notice.empty()) showError(tr("start_notices.title"), notice);
}

Task<void> MarkdownEditorState::loadMarkdown(std::string id) {
  auto alive = lifetime_.token();
  flush();
  const unsigned opening = ++opened_;
  isLoading_ = true;
  redraw();
  std::optional<OpenedText> content;
  auto stored = std::make_shared<std::shared_ptr<const std::string>>();
  Task<std::optional<OpenedText>> read = store_.run<std::optional<OpenedText>>(
      [id, stored](DocumentStore::Tables& tables) -> std::optional<OpenedText> {
        auto row = tables.getMarkdownContent(id);
        if (!row) return std::nullopt;
        OpenedText opened = OpenedText::of(std::move(*row));
        *stored =
            opened.original ? std::make_shared<const std::string>(*opened.original) : opened.shown;
        return opened;
      });
  // The stored text's digest is made by the next store job, once the text is on its way to the
  // field: the first screen waits for no pass over a long text but the check.
  Task<std::string> digest = store_.run<std::string>([stored](DocumentStore::Tables&) {
    return *stored ? database::textDigest(**stored) : std::string();
  });
  try {
    content = co_await read;
  } catch (const std::exception&) {
    content.reset();
  }
  // A later opening (another document, a new one) took over the field.
  if (!alive || opening != opened_ || !content) {
    if (alive && opening == opened_) {
      isLoading_ = false;
      redraw();
    }
    co_await noteStoredDigest(nullptr, std::move(digest));
    co_return;
  }
  isLoading_ = false;
  // What was typed into the old document while this one was read goes to the old one.
  flush();
  auto slot = std::make_shared<std::string>(id);
  open(slot, id, std::move(*content));
  co_await noteStoredDigest(std::move(slot), std::move(digest));
}

Task<void> MarkdownEditorState::noteStoredDigest(DocumentSlot slot, Task<std::string> digest) {
  auto alive = lifetime_.token();
  std::string made;
  try {
    made = co_await digest;
  } catch (const std::exception&) {
    co_return;  // the read failed as well
  }
  // Before any write of the document can be confirmed: the write is queued after it.
  if (alive && slot) store_.unconfirmed().read(slot, std::move(made));
}

MarkdownEditorState::OpenedText MarkdownEditorState::OpenedText::of(std::string stored) {
  OpenedText opened;
  // The field refuses text that is not UTF-8 and would stay empty.
  if (!isDisplayable(stored)) opened.original = stored;
  opened.shown = std::make_shared<const std::string>(opened.original ? displayableText(stored)
                                                                     : std::move(stored));
  return opened;
}

void MarkdownEditorState::open(DocumentSlot slot, std::optional<std::string> id, OpenedText text) {
  flush();  // the field is about to show another document: its typing goes to its own first
  ++opened_;
  isLoading_ = false;
  // Shown with U+FFFD in place of the bad bytes; the stored original stays until the user edits.
  original_.reset();
  if (slot && id && text.original) {
    original_ = std::make_shared<StoredOriginal>();
    original_->slot = slot;
    original_->text = std::move(*text.original);
    if (hooks_.notice)
      hooks_.notice({.success = false,
                     .title = tr("common.status.error"),
                     .message = tr("markdown_editor.damaged.shown_replaced"),
                     .duration = kLongNotice});
  }
  current_ = std::move(slot);
  currentMarkdownId_ = std::move(id);
  setCurrentContent(ChunkedText(text.shown), text.shown);
  controller_.setTextAndSelection(std::move(text.shown), {0, 0});
  redraw();
}

void MarkdownEditorState::onContentChanged() {
  pendingSlot_ = current_;
  autoSaveTimer_ = Timer::oneShot(kAutoSaveDelay, [this] { autoSaveFired(); });
}

void MarkdownEditorState::autoSaveFired() {
  ChunkedText text = controller_.snapshot();
  setCurrentContent(text);
  redraw();
  DocumentSlot slot = std::exchange(pendingSlot_, nullptr);
  if (!slot) {
    if (text.empty()) return;
    // Typed with no document open: the text becomes a document of its own, opened at once
    // so that what follows is saved into it.
    slot = std::make_shared<std::string>();
    if (current_ == nullptr) current_ = slot;
  }
  spawn(write(std::move(slot), std::move(text)));
}

void MarkdownEditorState::flush() {
  if (!autoSaveTimer_.active()) return;
  autoSaveTimer_.cancel();
  ChunkedText text = controller_.snapshot();
  DocumentSlot slot = std::exchange(pendingSlot_, nullptr);
  if (!slot) {
    if (text.empty()) return;
    slot = std::make_shared<std::string>();
  }
  spawn(write(std::move(slot), std::move(text)));
}

Task<bool> MarkdownEditorState::write(DocumentSlot slot, ChunkedText text) {
  auto alive = lifetime_.token();
  std::string id;
  using Copy = StoredOriginal::Copy;
  std::shared_ptr<StoredOriginal> original = original_ && original_->slot == slot ? original_ : nullptr;
  if (original) {
    // Without a copy the stored original stays the only one: nothing is written over it.
    if (original->copy == Copy::failed) co_return false;
    if (original->copy == Copy::notYet) {
      original->copy = Copy::asked;
      spawn(keepOriginalAside(original));  // queued now, so it runs before this write
    }
  }
  // Held until the store confirms it: kept aside at the app's end should it not.
  UnconfirmedDocuments& unconfirmed = store_.unconfirmed();
  const std::uint64_t ticket = unconfirmed.handed(slot, text);
  try {
    // Put together and digested on the store's thread: the chunks share the field's bytes.
    struct Stored {
      std::string id, digest;
    };
    Task<Stored> stored = store_.run<Stored>([slot, text, original](DocumentStore::Tables& tables) {
      if (original && original->copy != Copy::kept)
        throw std::runtime_error("the stored original could not be copied aside");
      const std::string whole = text.str();
      if (slot->empty()) {
        *slot = DocumentStore::textOf(tables.createMarkdown(whole), "id");
      } else {
        tables.updateMarkdown(*slot, whole);
      }
      return Stored{*slot, database::textDigest(whole)};
    });
    Stored done = co_await stored;
    id = std::move(done.id);
    unconfirmed.stored(slot, ticket, std::move(done.digest));
  } catch (const std::exception& e) {
    if (original && original->copy == Copy::failed) {
      // Not put back over the original at the next start either; the failure was told.
      unconfirmed.withdrawn(slot, ticket);
      co_return false;
    }
    if (alive) {
      redraw();
      showError(kSaveErrorTitle, "Error: " + DocumentStore::errorText(e));
    }
    co_return false;
  }
  if (!alive) co_return true;
  if (slot == current_ && currentMarkdownId_ != id) {
    currentMarkdownId_ = id;
    redraw();
  }
  spawn(loadMarkdowns());
  co_return true;
}

Task<void> MarkdownEditorState::keepOriginalAside(std::shared_ptr<StoredOriginal> original) {
  auto alive = lifetime_.token();
  EditorNotice notice{.duration = kLongNotice};
  try {
    Task<std::string> kept = store_.keepTextAside(*original->slot, original->text);
    const std::string path = co_await kept;
    original->copy = StoredOriginal::Copy::kept;
    original->text.clear();
    notice.success = true;
    notice.title = tr("common.status.success");
    notice.message = trParams("markdown_editor.damaged.original_kept", {{"file", path}});
  } catch (const std::exception& e) {
    original->copy = StoredOriginal::Copy::failed;
    notice.title = tr("common.status.error");
    notice.message = trParams("markdown_editor.damaged.original_not_kept",
                              {{"error", DocumentStore::errorText(e)}});
  }
  if (alive && hooks_.notice) hooks_.notice(notice);
}

Task<void> MarkdownEditorState::saveCurrentMarkdown() {
  auto alive = lifetime_.token();
  autoSaveTimer_.cancel();
  pendingSlot_.reset();
  ChunkedText text = controller_.snapshot();
  if (!current_) current_ = std::make_shared<std::string>();
  Task<bool> stored = write(current_, text);
  const bool saved = co_await stored;
  if (!alive || !saved) co_return;
  setCurrentContent(std::move(text));
  redraw();
}

Task<void> MarkdownEditorState::createNewMarkdown() {
  auto alive = lifetime_.token();
  flush();
  Task<std::string> setting =
      AppSetting::getUserStringConfig("newMarkdown", tr("markdown_editor.new_content"));
  std::string text = co_await setting;
  if (!alive) co_return;
  // What was typed while the setting was read belongs to the document that was open.
  flush();
  auto slot = std::make_shared<std::string>();
  store_.unconfirmed().read(slot, database::textDigest(text));
  open(slot, std::nullopt, OpenedText::of(text));
  Task<bool> created = write(slot, ChunkedText(std::move(text)));
  co_await created;
}

Task<void> MarkdownEditorState::deleteMarkdown(std::string id) {
  auto alive = lifetime_.token();
  bool confirmed = false;
  if (hooks_.confirmDelete) {
    Task<bool> question = hooks_.confirmDelete();
    confirmed = co_await question;
  }
  if (!alive || !confirmed) co_return;
  const bool deletingCurrent = currentMarkdownId_ == id;
  if (deletingCurrent) {
    autoSaveTimer_.cancel();
    pendingSlot_.reset();
  }
  try {
    Task<void> removed =
        store_.run<void>([id](DocumentStore::Tables& tables) { tables.deleteMarkdown(id); });
    co_await removed;
  } catch (const std::exception& e) {
    if (alive) showError(kDeleteErrorTitle, "Error: " + DocumentStore::errorText(e));
    co_return;
  }
  if (!alive) co_return;
  spawn(loadMarkdowns());
  if (currentMarkdownId_ == id) {
    autoSaveTimer_.cancel();
    pendingSlot_.reset();
    open(nullptr, std::nullopt, OpenedText::of(""));
  }
}

void MarkdownEditorState::toggleEditMode() {
  isEditMode_ = !isEditMode_;
  // The preview shows what was typed up to now, not the last save's text.
  if (!isEditMode_) setCurrentContent(controller_.snapshot());
  redraw();
}

void MarkdownEditorState::handleFormat(std::string_view prefix, std::string_view suffix) {
  if (!isEditMode_) return;
  // Two insertions into the field, not the whole text set again: a long document costs no more.
  const auto edit = formatEdit(controller_.length(), controller_.selection(), prefix);
  if (!edit) return;
  controller_.insert(edit->end, suffix);
  controller_.insert(edit->start, prefix);
  controller_.select(edit->caret);
  onContentChanged();
}

void MarkdownEditorState::putOnClipboard(const std::string& text, const char* copiedKey) {
  if (!clipboard_.writeText(text)) {
    showError(tr("common.status.error"), tr("markdown_editor.messages.copy_failed"));
    return;
  }
  if (hooks_.notice)
    hooks_.notice({.success = true,
                   .title = tr("common.status.success"),
                   .message = tr(copiedKey),
                   .duration = kShortNotice});
}

Task<void> MarkdownEditorState::copyMarkdownToClipboard() {
  putOnClipboard(controller_.text(), "markdown_editor.messages.markdown_copied");
  co_return;
}

Task<void> MarkdownEditorState::copyTextToClipboard() {
  auto alive = lifetime_.token();
  Task<std::string> converted = offload([markdown = controller_.text()] {
    return markdownToPlainText(markdown);
  });
  std::string text = co_await converted;
  if (alive) putOnClipboard(text, "markdown_editor.messages.text_copied");
}

void MarkdownEditorState::shareContent() {
  if (hooks_.share) hooks_.share(controller_.text());
}

Task<void> MarkdownEditorState::exportFile(std::string dialogTitle, std::string extension,
                                           std::function<std::string()> content,
                                           std::function<void(const std::string&)> failed,
                                           std::function<void()> saved) {
  auto alive = lifetime_.token();
  std::optional<std::string> path;
  try {
    if (!hooks_.chooseSavePath) co_return;
    SaveFileRequest request{dialogTitle, sanitizeFileName(title_) + "." + extension, extension};
    Task<std::optional<std::string>> chosen = hooks_.chooseSavePath(std::move(request));
    path = co_await chosen;
  } catch (const std::exception& e) {
    if (alive) failed(readableError(e));
    co_return;
  }
  if (!alive || !path) co_return;
  try {
    Task<void> written = offload([target = *path, content = std::move(content)] {
      writeFileReplacing(target, content());
    });
    co_await written;
  } catch (const std::exception& e) {
    if (alive) failed(readableError(e));
    co_return;
  }
  if (alive && saved) saved();
}

std::function<void()> MarkdownEditorState::fileSavedNotice(std::string format) {
  return [this, format] {
    if (hooks_.notice)
      hooks_.notice({.success = true,
                     .title = tr("common.status.success"),
                     .message = trParams("markdown_editor.messages.file_saved", {{"0", format}}),
                     .duration = kShortNotice});
  };
}

std::function<void(const std::string&)> MarkdownEditorState::saveErrorNotice(std::string format) {
  return [this, format](const std::string& error) {
    showError(tr("common.status.error"),
              trParams("markdown_editor.messages.save_error", {{"0", format}, {"1", error}}));
  };
}

Task<void> MarkdownEditorState::exportToMarkdown() {
  Task<void> exported = exportFile(tr("markdown_editor.export.as_markdown"), "md",
                                   [text = controller_.text()] { return text; },
                                   saveErrorNotice("Markdown"), fileSavedNotice("Markdown"));
  co_await exported;
}

Task<void> MarkdownEditorState::exportToTxt() {
  auto failed = [this](const std::string& error) {
    showError(tr("common.status.error"),
              trParams("markdown_editor.export.failed", {{"error", error}}));
  };
  // A dialog that cannot be shown is reported too: an export that did not happen is never silent.
  Task<void> exported = exportFile(tr("markdown_editor.export.as_txt"), "txt",
                                   [text = controller_.text()] { return markdownToPlainText(text); },
                                   failed, {});
  co_await exported;
}

Task<void> MarkdownEditorState::exportToHtml() {
  Task<void> exported = exportFile(
      tr("markdown_editor.export.as_html"), "html",
      [title = title_, text = controller_.snapshot()] { return htmlPage(title, text.str()); },
      saveErrorNotice("HTML"), fileSavedNotice("HTML"));
  co_await exported;
}

Task<void> MarkdownEditorState::didChangeAppLifecycleState(AppLifecycleState state) {
  return store_.writeOnDetach(state, [this] { flush(); });
}

}  // namespace corvelo
