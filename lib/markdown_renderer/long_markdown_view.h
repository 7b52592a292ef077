#pragma once
// A markdown document of any length, shown in a column of its own that scrolls: a text of a
// few pages is one MarkdownView; a longer one is cut into segments (markdown_segments.h), of
// which only those near the view are built and laid out (lazy_column.h). The text is cut a
// slice at a time between frames, from its start, so its first page shows at once however
// long it is. Its notes read as in the whole text: numbered across it, and gathered at its
// end once it is cut whole.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/markdown_renderer/lazy_column.h"
#include "lib/markdown_renderer/markdown_config.h"
#include "lib/markdown_renderer/markdown_parser.h"
#include "lib/markdown_renderer/markdown_segments.h"
#include "lib/markdown_renderer/segment_references.h"
#include "lib/markdown_renderer/text_references.h"

namespace corvelo::markdown {

class MarkdownView;

class LongMarkdownView : public Gtk::Box {
 public:
  LongMarkdownView();
  ~LongMarkdownView() override;

  // Shown anew only when the text differs from what is shown.
  void setMarkdown(std::shared_ptr<const std::string> text);
  void setMarkdown(std::string text) { setMarkdown(std::make_shared<const std::string>(std::move(text))); }
  const std::string& markdown() const { return *text_; }
  // A new config (for instance the theme's link colour) builds every shown part again, where
  // it is.
  void setConfig(std::shared_ptr<const MarkdownConfig> config);
  // Copies the whole document where a select-all in a long one asks for a copy: its parts
  // hold only the texts near the view.
  void setCopyWhole(std::function<void()> copyWhole) { copyWhole_ = std::move(copyWhole); }

  // The parts the text is cut into so far (once it is cut whole, then those of its notes
  // section), and the view of one while it is built.
  size_t partCount() const { return column_.size(); }
  MarkdownView* partView(size_t index) const;
  bool fullyCut() const { return !segmenter_ || cut_; }
  // Of the parts, those that hold the text's own bytes: the rest hold its notes.
  size_t textPartCount() const { return segmenter_ ? segmenter_->segments().size() : 1; }
  LazyColumn& column() { return column_; }

 private:
  int estimate(size_t index, int width) const;
  Gtk::Widget* make(size_t index);
  // Cuts the next slice of the text; true while more is left.
  bool cutSlice();
  std::string partMarkdown(size_t index) const;
  // Takes the link and footnote definitions and the note references of what was cut since;
  // true when a definition was new.
  bool collectDefinitions();
  void remakeBuilt();
  // A select-all in one part selects every part, and a click in one clears them all.
  void selectWhole(bool whole);

  std::shared_ptr<const std::string> text_ = std::make_shared<const std::string>();
  std::shared_ptr<const MarkdownConfig> config_;
  std::unique_ptr<MarkdownSegmenter> segmenter_;  // none for a text shown whole
  bool cut_ = true;
  TextReferences references_;
  mutable ListNumbers listNumbers_;  // found as parts are built
  // How the parts of the text number their notes (they show no notes section of their own).
  std::shared_ptr<const NoteNumbering> textNotes_;
  std::vector<TextReferences::NotesPart> notes_;
  std::function<void()> copyWhole_;
  bool wholeSelected_ = false;
  sigc::connection pendingCut_;
  LazyColumn column_;
  Gtk::Scrollbar scrollbar_;
};

}  // namespace corvelo::markdown
