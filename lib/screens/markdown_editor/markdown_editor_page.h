#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

#include "lib/markdown_renderer/long_markdown_view.h"
#include "lib/screens/markdown_editor/buffer_text_controller.h"
#include "lib/screens/markdown_editor/editor_field.h"
#include "lib/screens/markdown_editor/markdown_editor_state.h"
#include "lib/screens/markdown_editor/markdown_toolbar.h"
#include "lib/ui/icon_button.h"
#include "lib/ui/page_view.h"
#include "lib/ui/progress.h"

namespace corvelo {

// The markdown editor's view: header, action row with the formatting toolbar, the document
// list on the left and the editor field or the preview on the right.
class MarkdownEditor : public ui::PageView {
 public:
  // title: the HTML page's title and the base of the export file names ("MDNew").
  explicit MarkdownEditor(std::string title, DocumentStore& store = DocumentStore::shared(),
                          Clipboard& clipboard = Clipboard::system());
  ~MarkdownEditor() override;
  void applyTexts() override;

  MarkdownEditorState& state() { return *state_; }
  Gtk::TextView& field() { return field_; }

 private:
  void buildActions();
  void buildBody();
  void redraw();
  void redrawList();
  void updatePreviewConfig();

  Glib::RefPtr<Gtk::TextBuffer> buffer_ = Gtk::TextBuffer::create();
  BufferTextController controller_{buffer_};
  std::unique_ptr<MarkdownEditorState> state_;

  Gtk::Label title_;
  Gtk::Label description_;
  Gtk::Box actions_{Gtk::ORIENTATION_HORIZONTAL, 4};
  ui::IconButton newDocument_{"document-new-symbolic"};
  ui::IconButton share_{"send-to-symbolic"};
  Gtk::MenuButton export_;
  Gtk::Image exportIcon_;
  Gtk::Menu exportMenu_;
  Gtk::MenuItem exportMarkdown_, exportTxt_, exportHtml_;
  Gtk::Label exportMarkdownLabel_, exportTxtLabel_, exportHtmlLabel_;
  ui::IconButton mode_{"view-reveal-symbolic"};
  ui::IconButton copyMarkdown_{"edit-copy-symbolic"};
  ui::IconButton copyText_{"format-text-plaintext-symbolic"};
  ui::IconButton save_{"document-save-symbolic"};
  MarkdownToolbar toolbar_;

  Gtk::Box body_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Frame listFrame_;
  Gtk::Stack listStack_;
  ui::ProgressIndicator listLoading_{24};
  Gtk::ScrolledWindow listScroll_;
  Gtk::ListBox list_;
  Gtk::Stack content_;
  Gtk::ScrolledWindow fieldScroll_;
  EditorField field_{buffer_, controller_};
  Gtk::Box previewBox_{Gtk::ORIENTATION_VERTICAL};
  markdown::LongMarkdownView* preview_ = nullptr;
  bool previewStale_ = true;
  std::string listShown_;  // the rows the list shows, as one key, to skip rebuilding it
};

}  // namespace corvelo
