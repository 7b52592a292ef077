#include "lib/markdown_renderer/long_markdown_view.h"

#include <algorithm>

#include "lib/markdown_renderer/height_estimate.h"
#include "lib/markdown_renderer/markdown_view.h"
#include "lib/markdown_renderer/segment_references.h"

namespace corvelo::markdown {
namespace {

// A text up to this long is one view: it lays out in a frame or two, and references defined
// anywhere in it reach every link.
constexpr size_t kWholeBelow = 64 * 1024;
constexpr size_t kPartTarget = 4096;
// Bytes looked at per turn of the main loop while a long text is cut.
constexpr size_t kCutSlice = 256 * 1024;
constexpr int kBlockMargins = 16;  // 8 above and below a rendered block

}  // namespace

LongMarkdownView::LongMarkdownView()
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0),
      column_({.estimate = [this](size_t index, int width) { return estimate(index, width); },
               .make = [this](size_t index) { return make(index); }}),
      scrollbar_(column_.adjustment(), Gtk::ORIENTATION_VERTICAL) {
  textNotes_ = segmentNoteNumbering(references_);
  pack_start(column_, true, true);
  pack_start(scrollbar_, false, false);
}

LongMarkdownView::~LongMarkdownView() {
  pendingCut_.disconnect();
}

void LongMarkdownView::setMarkdown(std::shared_ptr<const std::string> text) {
  if (!text) text = std::make_shared<const std::string>();
  const bool same = text == text_ || *text == *text_;
  text_ = std::move(text);
  if (same) return;
  pendingCut_.disconnect();
  wholeSelected_ = false;
  references_.clear();
  listNumbers_.clear();
  notes_.clear();
  if (text_->size() < kWholeBelow) {
    segmenter_.reset();
    cut_ = true;
    column_.reset(1);
    return;
  }
  segmenter_ = std::make_unique<MarkdownSegmenter>(kPartTarget);
  cut_ = false;
  column_.reset(0);
  // The first slice now, so that the first page is there for the next frame.
  if (cutSlice())
    pendingCut_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &LongMarkdownView::cutSlice),
                                              Glib::PRIORITY_DEFAULT_IDLE);
}

bool LongMarkdownView::cutSlice() {
  cut_ = segmenter_->advance(*text_, kCutSlice);
  if (collectDefinitions() && column_.size() > 0) remakeBuilt();
  // Every segment but the last is final until the whole text is cut.
  const size_t final = segmenter_->segments().size() - (cut_ ? 0 : 1);
  if (final > column_.size()) column_.insert(column_.size(), final - column_.size());
  // The notes section ends the document once every reference and definition is known.
  if (cut_) {
    notes_ = references_.notesParts(*text_, kPartTarget);
    if (!notes_.empty()) column_.insert(column_.size(), notes_.size());
  }
  return !cut_;
}

bool LongMarkdownView::collectDefinitions() {
  // Up to where the text is cut: a line cut in two is looked at with the next slice.
  if (!cut_ && segmenter_->segments().empty()) return false;
  return references_.scan(*text_, cut_ ? text_->size() : segmenter_->segments().back().start);
}

void LongMarkdownView::remakeBuilt() {
  const auto [first, end] = column_.builtRange();
  for (size_t index = first; index < end && index < column_.size(); ++index) column_.remake(index);
}

void LongMarkdownView::selectWhole(bool whole) {
  if (whole == wholeSelected_) return;
  wholeSelected_ = whole;
  const auto [first, end] = column_.builtRange();
  for (size_t index = first; index < end && index < column_.size(); ++index) {
    if (MarkdownView* part = partView(index)) {
      if (whole) part->selectAll();
      else part->clearSelection();
    }
  }
}

void LongMarkdownView::setConfig(std::shared_ptr<const MarkdownConfig> config) {
  config_ = std::move(config);
  // Built again where they are: the reading place stays.
  remakeBuilt();
}

MarkdownView* LongMarkdownView::partView(size_t index) const {
  return dynamic_cast<MarkdownView*>(column_.widgetAt(index));
}

std::string LongMarkdownView::partMarkdown(size_t index) const {
  if (!segmenter_) return *text_;
  if (index >= textPartCount())
    return references_.notesMarkdown(*text_, notes_[index - textPartCount()]);
  return segmentAsInTheText(*text_, segmenter_->segments(), index, references_, listNumbers_);
}

int LongMarkdownView::estimate(size_t index, int width) const {
  if (!segmenter_) return estimatedTextHeight(*text_, width) + kBlockMargins;
  if (index >= textPartCount())
    return estimatedTextHeight(notes_[index - textPartCount()].definitions, width) + kBlockMargins;
  const MarkdownSegment& segment = segmenter_->segments()[index];
  const std::string_view bytes =
      std::string_view(*text_).substr(segment.start, segment.end - segment.start);
  return estimatedTextHeight(bytes, width) + kBlockMargins;
}

Gtk::Widget* LongMarkdownView::make(size_t index) {
  MarkdownView::Options options{.padding = Insets{}};
  if (config_) options.config = config_;
  auto* view = Gtk::make_managed<MarkdownView>(std::move(options));
  if (!segmenter_) {
    view->setMarkdown(*text_);
    return view;
  }
  const auto& segments = segmenter_->segments();
  if (index < segments.size()) {
    view->setNoteNumbering(textNotes_);
    view->setMarkdown(partMarkdown(index));
    view->setJoined(goesOnFromAbove(*text_, segments, index),
                    goesOnFromAbove(*text_, segments, index + 1));
  } else {
    view->setNoteNumbering(notesPartNumbering(*textNotes_, notes_[index - segments.size()]));
    view->setMarkdown(partMarkdown(index));
    // The section's list reads on from one part of it to the next.
    view->setJoined(index > segments.size(), index + 1 < column_.size());
  }
  if (copyWhole_) view->setCopyWhole(copyWhole_);
  view->setOnWholeSelected([this](bool whole) { selectWhole(whole); });
  if (wholeSelected_) view->selectAll();
  return view;
}

}  // namespace corvelo::markdown
