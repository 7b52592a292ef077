#include "lib/markdown_renderer/long_markdown_view.h"

#include <algorithm>
#include <optional>

#include "lib/markdown_renderer/height_estimate.h"
#include "lib/markdown_renderer/markdown_view.h"

namespace corvelo::markdown {
namespace {

// A text up to this long is one view: it lays out in a frame or two, and references defined
// anywhere in it reach every link.
constexpr size_t kWholeBelow = 64 * 1024;
constexpr size_t kPartTarget = 4096;
// Bytes looked at per turn of the main loop while a long text is cut.
constexpr size_t kCutSlice = 256 * 1024;
constexpr int kBlockMargins = 16;  // 8 above and below a rendered block

// The line at `start` when it defines a link reference or a footnote ("[label]: ..." with up
// to three blanks before), with the lines that go on indented below it; else empty.
// How a label is looked up: case and runs of white space do not count.
std::string labelKey(std::string_view label) {
  std::string key;
  for (char c : label) {
    if (g_ascii_isspace(c)) {
      if (!key.empty() && key.back() != ' ') key += ' ';
    } else {
      key += g_ascii_tolower(c);
    }
  }
  if (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

std::string_view definitionAt(std::string_view text, size_t start) {
  size_t at = start;
  while (at < text.size() && at - start < 3 && text[at] == ' ') ++at;
  if (at >= text.size() || text[at] != '[') return {};
  const size_t close = text.find("]:", at);
  const size_t lineEnd = std::min(text.find('\n', at), text.size());
  if (close == std::string_view::npos || close > lineEnd || close == at + 1) return {};
  size_t end = lineEnd;
  while (end + 1 < text.size() && (text[end + 1] == '\t' || text.substr(end + 1, 4) == "    "))
    end = std::min(text.find('\n', end + 1), text.size());
  return text.substr(start, end - start);
}

// An item of an ordered list: its indent, the length of its number and the number, and the
// delimiter; none for another line.
struct OrderedItem {
  size_t indent = 0, digits = 0;
  long number = 0;
  char delimiter = 0;
};
std::optional<OrderedItem> orderedItemAt(std::string_view line) {
  OrderedItem item;
  while (item.indent < line.size() && line[item.indent] == ' ') ++item.indent;
  size_t at = item.indent;
  while (at < line.size() && at - item.indent < 9 && g_ascii_isdigit(line[at])) ++at;
  item.digits = at - item.indent;
  if (item.digits == 0 || at + 1 >= line.size() || (line[at] != '.' && line[at] != ')') ||
      (line[at + 1] != ' ' && line[at + 1] != '\t'))
    return std::nullopt;
  item.delimiter = line[at];
  item.number = std::stol(std::string(line.substr(item.indent, item.digits)));
  return item;
}

// When the line at `start` is an item of an ordered list that began above it: the number the
// item has in that list (a part parsed alone would count it from its own first item).
std::optional<long> numberInListAbove(std::string_view text, size_t start) {
  const auto lineAt = [&](size_t from) {
    return text.substr(from, std::min(text.find('\n', from), text.size()) - from);
  };
  const auto first = orderedItemAt(lineAt(start));
  if (!first) return std::nullopt;
  long before = 0, top = 0;
  for (size_t end = start; end > 0;) {
    const size_t from = end >= 2 ? text.rfind('\n', end - 2) : std::string_view::npos;
    const size_t lineStart = from == std::string_view::npos ? 0 : from + 1;
    const std::string_view line = text.substr(lineStart, end - 1 - lineStart);
    end = lineStart;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    const auto item = orderedItemAt(line);
    if (item && item->indent == first->indent && item->delimiter == first->delimiter) {
      ++before;
      top = item->number;
    } else if (line.find_first_not_of(' ') <= first->indent) {
      break;  // the list ends above this line
    }
  }
  if (before == 0) return std::nullopt;
  return top + before;
}

}  // namespace

LongMarkdownView::LongMarkdownView()
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0),
      column_({.estimate = [this](size_t index, int width) { return estimate(index, width); },
               .make = [this](size_t index) { return make(index); }}),
      scrollbar_(column_.adjustment(), Gtk::ORIENTATION_VERTICAL) {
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
  if (text_->size() < kWholeBelow) {
    segmenter_.reset();
    cut_ = true;
    column_.reset(1);
    return;
  }
  segmenter_ = std::make_unique<MarkdownSegmenter>(kPartTarget);
  cut_ = false;
  definitions_.clear();
  scannedTo_ = 0;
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
  return !cut_;
}

bool LongMarkdownView::collectDefinitions() {
  // Up to where the text is cut: a line cut in two is looked at with the next slice.
  const std::string_view text(*text_);
  const size_t until = cut_ ? text.size() : segmenter_->segments().back().start;
  const size_t before = definitions_.size();
  if (!cut_ && segmenter_->segments().empty()) return false;
  while (scannedTo_ < until) {
    const std::string_view definition = definitionAt(text, scannedTo_);
    if (!definition.empty()) {
      const size_t open = definition.find('[');
      definitions_.try_emplace(
          labelKey(definition.substr(open + 1, definition.find("]:") - open - 1)), scannedTo_,
          definition.size());
    }
    const size_t next = text.find('\n', scannedTo_ + definition.size());
    scannedTo_ = next == std::string_view::npos ? text.size() : next + 1;
  }
  return definitions_.size() != before;
}

void LongMarkdownView::remakeBuilt() {
  const auto [first, end] = column_.builtRange();
  for (size_t index = first; index < end && index < column_.size(); ++index) column_.remake(index);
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
  // A part is parsed alone: the definitions of the whole text go with it, so that its
  // reference links and notes find theirs wherever in the text they stand.
  const MarkdownSegment& segment = segmenter_->segments()[index];
  std::string part = segmentMarkdown(*text_, segment);
  // A part that goes on with a numbered list goes on with its numbers.
  if (!segment.hasHead() && index > 0) {
    if (const auto number = numberInListAbove(*text_, segment.start)) {
      const auto item = orderedItemAt(part.substr(0, part.find('\n')));
      part.replace(item->indent, item->digits, std::to_string(*number));
    }
  }
  if (definitions_.empty()) return part;
  // Those of the labels in brackets the part holds, when they stand outside it.
  std::string used;
  const std::string_view bytes =
      std::string_view(*text_).substr(segment.start, segment.end - segment.start);
  for (size_t open = bytes.find('['); open != std::string_view::npos;
       open = bytes.find('[', open + 1)) {
    const size_t close = bytes.find(']', open + 1);
    if (close == std::string_view::npos) break;
    const auto found = definitions_.find(labelKey(bytes.substr(open + 1, close - open - 1)));
    if (found == definitions_.end()) continue;
    const auto [start, length] = found->second;
    if (start >= segment.start && start < segment.end) continue;
    used.append("\n").append(*text_, start, length);
  }
  if (!used.empty()) part.append("\n").append(used).append("\n");
  return part;
}

int LongMarkdownView::estimate(size_t index, int width) const {
  if (!segmenter_) return estimatedTextHeight(*text_, width) + kBlockMargins;
  const MarkdownSegment& segment = segmenter_->segments()[index];
  const std::string_view bytes =
      std::string_view(*text_).substr(segment.start, segment.end - segment.start);
  return estimatedTextHeight(bytes, width) + kBlockMargins;
}

Gtk::Widget* LongMarkdownView::make(size_t index) {
  MarkdownView::Options options{.padding = Insets{}};
  if (config_) options.config = config_;
  auto* view = Gtk::make_managed<MarkdownView>(std::move(options));
  view->setMarkdown(partMarkdown(index));
  if (segmenter_) {
    const auto& segments = segmenter_->segments();
    view->setJoined(goesOnFromAbove(*text_, segments, index),
                    goesOnFromAbove(*text_, segments, index + 1));
    if (copyWhole_) view->setCopyWhole(copyWhole_);
  }
  return view;
}

}  // namespace corvelo::markdown
