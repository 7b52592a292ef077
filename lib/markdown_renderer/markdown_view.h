#pragma once
// The markdown renderer as a widget: MarkdownView shows a markdown text as a column of
// blocks (each top-level block with 8 above and below), laid out and drawn by one
// MarkdownDocument. Text in it can be selected across blocks and copied (drag, Ctrl+A,
// Ctrl+C, right-click menu).
//
//   auto* view = Gtk::make_managed<MarkdownView>();          // chat message, help text
//   view->setMarkdown(answerSoFar);                          // call again as the answer grows
//
// setMarkdown() with a text that extends the previous one parses, builds and lays out only
// from the last block on, so a streamed answer costs the same per chunk however long it has
// grown (a code block growing alone keeps its frame and lays out only its last lines). (A
// link reference definition that arrives later does not reach links of blocks already built;
// any other change of the text rebuilds everything.)

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/markdown_renderer/image_loader.h"
#include "lib/markdown_renderer/markdown_config.h"
#include "lib/markdown_renderer/markdown_document.h"
#include "lib/markdown_renderer/markdown_generator.h"
#include "lib/markdown_renderer/selection_group.h"
#include "lib/markdown_renderer/view_context.h"

namespace corvelo::markdown {

class MarkdownView : public Gtk::Box {
 public:
  struct Options {
    // true: only as tall as the blocks (chat, help texts); false: fills the height it gets and
    // scrolls (the editor preview).
    bool shrinkWrap = true;
    std::optional<Insets> padding{};
    // Default: code blocks framed by CodeWrapper, every other tag as built in.
    std::shared_ptr<const MarkdownConfig> config{};
    MarkdownGenerator generator{};
  };

  MarkdownView();
  explicit MarkdownView(Options options);
  ~MarkdownView() override;

  void setMarkdown(const std::string& text);
  // Shown as a part of a longer text that goes on above it, or below it: see
  // MarkdownDocument::setJoined.
  void setJoined(bool above, bool below) { document_.setJoined(above, below); }
  const std::string& markdown() const { return text_; }
  // How its notes show where the text is a part of a longer document (set before the text).
  void setNoteNumbering(std::shared_ptr<const NoteNumbering> notes) { notes_ = std::move(notes); }
  const NoteNumbering* noteNumbering() const { return notes_.get(); }
  // A new config (for instance the theme's link colour) rebuilds every block.
  void setConfig(std::shared_ptr<const MarkdownConfig> config);
  // Replaces opening links with the desktop's handler (only http, https and mailto links
  // ever reach it).
  void setLinkHandler(std::function<void(const std::string&)> handler);

  std::string selectedText() const { return selection_.selectedText(); }
  void selectAll() { selection_.selectAll(); }
  void copySelection() const { selection_.copy(); }
  // What a copy after a select-all copies, where this view shows a part of a larger document.
  void setCopyWhole(std::function<void()> copyWhole) { selection_.setCopyWhole(std::move(copyWhole)); }
  // Told when a select-all selects the whole larger document, and when a click drops that.
  void setOnWholeSelected(std::function<void(bool)> changed) {
    selection_.setOnWholeSelected(std::move(changed));
  }
  void clearSelection() { selection_.clear(); }
  size_t blockCount() const { return blockStarts_.size(); }
  // How many blocks the last setMarkdown() built anew.
  size_t lastBuiltBlocks() const { return lastBuilt_; }
  // The widget that lays out and draws the blocks.
  MarkdownDocument& document() { return document_; }

 private:
  void rebuildAll();
  // Parses the text from byte `offset` on; its blocks replace those that followed the ones
  // kept in blockStarts_.
  void appendBlocks(size_t offset);
  void updateAccessibleText();

  Options options_;
  ImageLoader images_;
  SelectionGroup selection_;
  ViewContext context_;
  Gtk::ScrolledWindow scroller_;
  MarkdownDocument document_{context_};
  std::string text_;
  std::vector<size_t> blockStarts_;  // byte offset in text_ where each block starts
  bool hasFootnotes_ = false;
  std::shared_ptr<const NoteNumbering> notes_;
  size_t lastBuilt_ = 0;
  sigc::connection themeChanged_;
  sigc::connection accessibleUpdate_;
};

// The byte offsets where the given 0-based lines start (ascending; "\r\n", "\n" and "\r" end
// lines); the text's size for a line past its end.
std::vector<size_t> lineOffsets(std::string_view text, const std::vector<int>& lines);

}  // namespace corvelo::markdown
