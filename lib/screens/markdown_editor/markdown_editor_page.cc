/*
 * Builds the markdown editor page's widgets, wires their signals to a MarkdownEditorState it owns,
 * and draws that state back into them. The constructor gives the state hooks for redraw, snackbar
 * notices, delete confirmation, save-path choice and sharing, then builds the action row and body,
 * sets texts, starts the state and redraws. One text buffer is shared by controller_ and field_,
 * and buffer changes reach the state only when the controller is not setting the text itself.
 * redraw reads the state's mode, content, loading flag and rows; redrawList rebuilds rows only
 * when a key made from them changes.
 */
#include "lib/screens/markdown_editor/markdown_editor_page.h"

#include "lib/markdown_renderer/code_wrapper.h"
#include "lib/screens/markdown_editor/share_text.h"
#include "lib/ui/confirm_dialog.h"
#include "lib/ui/container_children.h"
#include "lib/ui/control_names.h"
#include "lib/ui/text_view_hint.h"
#include "lib/ui/file_choosers.h"
#include "lib/ui/list_row.h"
#include "lib/ui/snackbar.h"
#include "lib/ui/tooltip.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

// Packs a colour with channels in 0..1 into alpha, red, green, blue bytes; opaque red (1,0,0,1)
// gives 0xFFFF0000.
markdown::Argb argbOf(const Gdk::RGBA& colour) {
  // Scaling by 255 and adding 0.5 before truncation rounds to nearest: 0.5 gives 127.5 + 0.5 =
  // 128; the mask keeps one byte.
  auto channel = [](double value) { return static_cast<markdown::Argb>(value * 255.0 + 0.5) & 0xFF; };
  return channel(colour.get_alpha()) << 24 | channel(colour.get_red()) << 16 |
         channel(colour.get_green()) << 8 | channel(colour.get_blue());
}

// A row shows one line of its preview: the first, with an ellipsis when more follow.
std::string oneLine(const std::string& preview) {
  // Stops at either \r or \n, so "a\r\nb" gives "a…", and a preview that starts with a line break
  // shows only "…".
  const size_t end = preview.find_first_of("\r\n");
  if (end == std::string::npos) return preview;
  return preview.substr(0, end) + "…";
}

// A vertical divider with 4 px on each side that never grows with the row.
void addSeparator(Gtk::Box& row) {
  auto* separator = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_VERTICAL);
  separator->set_margin_start(4);
  separator->set_margin_end(4);
  row.pack_start(*separator, Gtk::PACK_SHRINK);
}

}  // namespace

// The toolbar lambda dereferences state_, which is only set in the body below, so formatting
// requests must not arrive before construction finishes.
MarkdownEditor::MarkdownEditor(std::string title, DocumentStore& store, Clipboard& clipboard)
    : PageView("markdown-editor-page", "markdown_editor"),
      toolbar_([this](std::string_view prefix, std::string_view suffix) {
        state_->handleFormat(prefix, suffix);
      }) {
  // controller_ is declared before state_ in the class, so it is already built when handed over
  // here.
  state_ = std::make_unique<MarkdownEditorState>(
      std::move(title), store, clipboard, controller_,
      MarkdownEditorState::Hooks{
          .redraw = [this] { redraw(); },
          .notice =
              [](const EditorNotice& notice) {
                // The notice's success flag picks the snackbar kind; title, message and duration
                // pass through unchanged.
                ui::showSnackbar({notice.success ? ui::SnackbarKind::success : ui::SnackbarKind::error,
                                  notice.title, notice.message, notice.duration});
              },
          .confirmDelete =
              [] {
                ui::ConfirmRequest request{.title = tr("markdown_editor.delete_confirm_title"),
                                           .message = tr("markdown_editor.delete_confirm_message"),
                                           .confirmText = tr("common.actions.delete"),
                                           .cancelText = tr("common.actions.cancel"),
                                           .destructive = true};
                // The dialog's answer becomes the hook's Task<bool>, which deleteMarkdown awaits
                // before deleting anything.
                return ui::confirm(std::move(request));
              },
          .chooseSavePath =
              [](SaveFileRequest request) {
                // Only the request's parts reach the file chooser; its result is awaited by
                // exportFile, and an empty result ends the export silently.
                return ui::chooseSaveFile(std::move(request.title), std::move(request.suggestedName),
                                          std::move(request.extension));
              },
          .share = [](const std::string& text) { shareText(text); }});

  set_spacing(8);
  title_.get_style_context()->add_class("markdown-editor-title");
  title_.set_xalign(0);
  description_.get_style_context()->add_class("markdown-editor-description");
  description_.set_xalign(0);
  pack_start(title_, Gtk::PACK_SHRINK);
  pack_start(description_, Gtk::PACK_SHRINK);
  // Widgets must exist before applyTexts sets their texts and before any redraw touches them.
  buildActions();
  buildBody();
  applyTexts();
  show_all();
  // start clears the field, enters edit mode and begins loading the document list; the redraw
  // after shows that state at once.
  state_->start();
  redraw();
}

MarkdownEditor::~MarkdownEditor() {
  // Pending typing is handed to the store while the buffer can still be read.
  state_.reset();
}

void MarkdownEditor::buildActions() {
  newDocument_.setName("markdown_editor.new_document");
  // Each button hands the state's Task to spawn, so the click returns while the work continues.
  newDocument_.signal_clicked().connect([this] { spawn(state_->createNewMarkdown()); });
  actions_.pack_start(newDocument_, Gtk::PACK_SHRINK);
  auto* gap = Gtk::make_managed<Gtk::Box>();
  // A fixed 80 px spacer between the new-document and share buttons.
  gap->set_size_request(80, -1);
  actions_.pack_start(*gap, Gtk::PACK_SHRINK);
  share_.setName("markdown_editor.share");
  share_.signal_clicked().connect([this] { state_->shareContent(); });
  actions_.pack_start(share_, Gtk::PACK_SHRINK);

  exportIcon_.set_from_icon_name("document-save-as-symbolic", Gtk::ICON_SIZE_BUTTON);
  exportIcon_.set_pixel_size(16);
  export_.set_image(exportIcon_);
  export_.set_relief(Gtk::RELIEF_NONE);
  export_.set_name("markdown_editor.export");
  // Fills one export menu item with an icon and a label, names it, and on activation calls the
  // given state method and spawns its Task.
  auto entry = [this](Gtk::MenuItem& item, Gtk::Label& label, const char* icon, const char* name,
                      auto run) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(icon, Gtk::ICON_SIZE_MENU);
    row->pack_start(*image, Gtk::PACK_SHRINK);
    row->pack_start(label, Gtk::PACK_SHRINK);
    item.add(*row);
    item.set_name(name);
    // run is a pointer to a member function of the state; state_.get()->*run calls it on the
    // current state.
    item.signal_activate().connect([this, run] { spawn((state_.get()->*run)()); });
    exportMenu_.append(item);
  };
  entry(exportMarkdown_, exportMarkdownLabel_, "text-x-generic-symbolic",
        "markdown_editor.export.markdown", &MarkdownEditorState::exportToMarkdown);
  entry(exportTxt_, exportTxtLabel_, "format-text-plaintext-symbolic", "markdown_editor.export.txt",
        &MarkdownEditorState::exportToTxt);
  entry(exportHtml_, exportHtmlLabel_, "text-html-symbolic", "markdown_editor.export.html",
        &MarkdownEditorState::exportToHtml);
  // Items are shown before the menu is attached, so they are visible when it pops up.
  exportMenu_.show_all();
  export_.set_popup(exportMenu_);
  actions_.pack_start(export_, Gtk::PACK_SHRINK);

  addSeparator(actions_);
  mode_.setName("markdown_editor.mode");
  mode_.signal_clicked().connect([this] { state_->toggleEditMode(); });
  actions_.pack_start(mode_, Gtk::PACK_SHRINK);
  addSeparator(actions_);
  copyMarkdown_.setName("markdown_editor.copy_markdown");
  copyMarkdown_.signal_clicked().connect([this] { spawn(state_->copyMarkdownToClipboard()); });
  actions_.pack_start(copyMarkdown_, Gtk::PACK_SHRINK);
  copyText_.setName("markdown_editor.copy_text");
  copyText_.signal_clicked().connect([this] { spawn(state_->copyTextToClipboard()); });
  actions_.pack_start(copyText_, Gtk::PACK_SHRINK);
  addSeparator(actions_);
  save_.setName("markdown_editor.save");
  save_.signal_clicked().connect([this] { spawn(state_->saveCurrentMarkdown()); });
  actions_.pack_start(save_, Gtk::PACK_SHRINK);
  actions_.pack_start(toolbar_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(actions_, Gtk::PACK_SHRINK);
}

void MarkdownEditor::buildBody() {
  listFrame_.set_size_request(200, -1);
  listFrame_.get_style_context()->add_class("markdown-editor-list");
  list_.set_name("markdown_editor.list");
  list_.set_selection_mode(Gtk::SELECTION_NONE);
  // Row names are set in redrawList as "markdown_editor.document.<id>"; the id is taken after the
  // last dot, so "markdown_editor.document.42" opens "42".
  list_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
    const std::string name = row->get_name();
    const std::string id = name.substr(name.rfind('.') + 1);
    spawn(state_->loadMarkdown(id));
  });
  listScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  listScroll_.add(list_);
  listLoading_.set_halign(Gtk::ALIGN_CENTER);
  listLoading_.set_valign(Gtk::ALIGN_CENTER);
  // Two named pages; redraw shows "loading" while the state reports loading and "list" otherwise.
  listStack_.add(listScroll_, "list");
  listStack_.add(listLoading_, "loading");
  listFrame_.add(listStack_);
  body_.pack_start(listFrame_, Gtk::PACK_SHRINK);

  field_.set_name("markdown_editor.field");
  field_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  field_.set_monospace(false);
  field_.set_left_margin(16);
  field_.set_right_margin(16);
  field_.set_top_margin(16);
  field_.set_bottom_margin(16);
  // The controller is what the state reads and writes the field through; it is bound before any
  // text is set.
  controller_.attachTo(field_);
  // Changes made while the controller reports it is setting the text (opening a document, start)
  // are not treated as typing, so they do not schedule an autosave.
  buffer_->signal_changed().connect([this] {
    if (!controller_.settingText()) state_->onContentChanged();
  });
  fieldScroll_.get_style_context()->add_class("markdown-editor-field");
  fieldScroll_.add(field_);
  content_.add(fieldScroll_, "edit");

  // Managed, so previewBox_ owns it once packed; the raw pointer stays valid while the page lives.
  preview_ = Gtk::make_managed<markdown::LongMarkdownView>();
  preview_->set_name("markdown_editor.preview");
  // Ctrl+A, Ctrl+C in a long preview: its parts hold only the texts near the view.
  preview_->setCopyWhole([this] { spawn(state_->copyTextToClipboard()); });
  previewBox_.get_style_context()->add_class("markdown-editor-preview");
  previewBox_.set_margin_start(16);
  previewBox_.set_margin_end(16);
  previewBox_.set_margin_top(16);
  previewBox_.set_margin_bottom(16);
  previewBox_.pack_start(*preview_, Gtk::PACK_EXPAND_WIDGET);
  content_.add(previewBox_, "preview");
  body_.pack_start(content_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(body_, Gtk::PACK_EXPAND_WIDGET);
  // The preview's link colour follows the theme, so it is read again whenever the style changes.
  signal_style_updated().connect([this] { updatePreviewConfig(); });
}

void MarkdownEditor::updatePreviewConfig() {
  // Links in the theme's primary colour, underlined.
  Gdk::RGBA primary;
  // When the theme defines no such colour the preview keeps its current configuration.
  if (!get_style_context()->lookup_color("corvelo_primary", primary)) return;
  auto link = std::make_shared<markdown::LinkConfig>();
  link->style.color = argbOf(primary);
  link->style.decoration = markdown::TextDecoration::underline;
  preview_->setConfig(markdown::framedCodeConfig({link}));
}

void MarkdownEditor::applyTexts() {
  title_.set_text(tr("markdown_editor.markdown_title"));
  description_.set_text(tr("markdown_editor.markdown_description"));
  newDocument_.setTooltipText(tr("markdown_editor.tooltips.new_document"));
  share_.setTooltipText(tr("markdown_editor.tooltips.share"));
  ui::setIconTooltip(export_, tr("markdown_editor.tooltips.export"));
  exportMarkdownLabel_.set_text(tr("markdown_editor.export.as_markdown"));
  exportTxtLabel_.set_text(tr("markdown_editor.export.as_txt"));
  exportHtmlLabel_.set_text(tr("markdown_editor.export.as_html"));
  ui::setAccessibleName(exportMarkdown_, tr("markdown_editor.export.as_markdown"));
  ui::setAccessibleName(exportTxt_, tr("markdown_editor.export.as_txt"));
  ui::setAccessibleName(exportHtml_, tr("markdown_editor.export.as_html"));
  copyMarkdown_.setTooltipText(tr("markdown_editor.tooltips.copy_markdown"));
  copyText_.setTooltipText(tr("markdown_editor.tooltips.copy_text"));
  save_.setTooltipText(tr("markdown_editor.tooltips.save"));
  ui::setAccessibleName(field_, tr("markdown_editor.markdown_title"));
  ui::showHintWhenEmpty(field_, tr("markdown_editor.empty_hint"));
  toolbar_.applyTexts();
  // Called from the constructor after state_ exists, so the constructor also redraws here.
  if (state_) redraw();
  // Cleared after the redraw, so list rows, with their translated delete tooltips, are rebuilt at
  // the next redraw rather than this one.
  listShown_.clear();
}

void MarkdownEditor::redraw() {
  const bool editing = state_->isEditMode();
  mode_.setIconName(editing ? "view-reveal-symbolic" : "document-edit-symbolic");
  mode_.setTooltipText(tr(editing ? "markdown_editor.tooltips.preview" : "markdown_editor.tooltips.edit"));
  toolbar_.setEnabled(editing);
  // Both branches are cast to Widget& so the conditional has one type.
  content_.set_visible_child(editing ? static_cast<Gtk::Widget&>(fieldScroll_) : previewBox_);
  // The preview is rendered only while it shows.
  if (!editing) preview_->setMarkdown(state_->sharedContent());
  // The spinner runs only while the state is loading a document, and the stack hides the list
  // then.
  listLoading_.setRunning(state_->isLoading());
  listStack_.set_visible_child(state_->isLoading() ? static_cast<Gtk::Widget&>(listLoading_) : listScroll_);
  redrawList();
}

void MarkdownEditor::redrawList() {
  // The key joins the current id with each row's id and preview: current "7" and one row 7 with
  // "Hi" give "7\n7\tHi". Any change of selection, order or preview text changes it.
  std::string key = state_->currentMarkdownId().value_or("");
  for (const DocumentRow& row : state_->markdowns()) key += "\n" + row.id + "\t" + row.preview;
  if (key == listShown_) return;
  listShown_ = std::move(key);
  // Old rows are removed before the new ones are added, so no row appears twice.
  ui::deleteChildren(list_);
  for (const DocumentRow& row : state_->markdowns()) {
    auto* item = Gtk::make_managed<ui::ListRow>("markdown_editor.document." + row.id, oneLine(row.preview));
    auto* remove = Gtk::make_managed<ui::IconButton>("edit-delete-symbolic", 12);
    remove->setName("markdown_editor.delete." + row.id);
    remove->setTooltipText(tr("common.actions.delete"));
    // The id is copied into the handler, so each button deletes its own row's document.
    remove->signal_clicked().connect([this, id = row.id] { spawn(state_->deleteMarkdown(id)); });
    item->setTrailing(*remove);
    // currentMarkdownId is optional; with no document open the comparison is false and no row is
    // marked.
    if (state_->currentMarkdownId() == row.id) item->get_style_context()->add_class("selected-document");
    list_.add(*item);
  }
  list_.show_all();
}

}  // namespace corvelo
