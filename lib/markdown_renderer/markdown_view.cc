#include "lib/markdown_renderer/markdown_view.h"

#include <algorithm>

#include "lib/markdown_renderer/code_highlighter.h"
#include "lib/markdown_renderer/code_wrapper.h"
#include "lib/markdown_renderer/image_viewer.h"
#include "lib/markdown_renderer/markdown_segments.h"
#include "lib/markdown_renderer/span_boxes.h"

namespace corvelo::markdown {

namespace {
void openWithDesktop(const std::string& uri) {
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, nullptr, nullptr);
}
// A line that starts like "[^label]:" (indented by at most three spaces).
bool hasFootnoteDefinition(std::string_view text) {
  for (size_t at = text.find("[^"); at != std::string_view::npos; at = text.find("[^", at + 2)) {
    size_t lineStart = at;
    while (lineStart > 0 && text[lineStart - 1] == ' ') --lineStart;
    if (at - lineStart <= 3 && (lineStart == 0 || text[lineStart - 1] == '\n' ||
                                text[lineStart - 1] == '\r'))
      return true;
  }
  return false;
}

}  // namespace

std::vector<size_t> lineOffsets(std::string_view text, const std::vector<int>& lines) {
  std::vector<size_t> out;
  out.reserve(lines.size());
  size_t at = 0;
  int line = 0;
  for (int wanted : lines) {
    while (line < wanted && at < text.size()) {
      const size_t end = text.find_first_of("\r\n", at);
      if (end == std::string_view::npos) {
        at = text.size();
        break;
      }
      at = end + 1;
      if (text[end] == '\r' && at < text.size() && text[at] == '\n') ++at;
      ++line;
    }
    out.push_back(line < wanted ? text.size() : at);
  }
  return out;
}

MarkdownView::MarkdownView() : MarkdownView(Options{}) {}

MarkdownView::MarkdownView(Options options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), options_(std::move(options)) {
  set_name("markdown.view");
  prepareHighlighting();
  if (!options_.config) options_.config = framedCodeConfig();
  context_.config = options_.config;
  context_.selection = &selection_;
  context_.images = &images_;
  context_.openLink = openWithDesktop;
  context_.showImage = [this](Glib::RefPtr<Gdk::Pixbuf> picture) {
    showImageViewer(*this, picture);
  };
  if (options_.padding) {
    document_.set_margin_left(static_cast<int>(options_.padding->left));
    document_.set_margin_top(static_cast<int>(options_.padding->top));
    document_.set_margin_right(static_cast<int>(options_.padding->right));
    document_.set_margin_bottom(static_cast<int>(options_.padding->bottom));
  }
  if (options_.shrinkWrap) {
    pack_start(document_, Gtk::PACK_SHRINK);
  } else {
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.add(document_);
    pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
  }
  if (auto settings = Gtk::Settings::get_default())
    themeChanged_ = settings->property_gtk_application_prefer_dark_theme().signal_changed().connect(
        [this] { rebuildAll(); });
  show_all();
}

MarkdownView::~MarkdownView() {
  themeChanged_.disconnect();
  accessibleUpdate_.disconnect();
  // The blocks leave the selection group before it goes.
  document_.replaceFrom(0, {});
}

void MarkdownView::setLinkHandler(std::function<void(const std::string&)> handler) {
  context_.openLink = handler ? std::move(handler) : openWithDesktop;
}

void MarkdownView::setConfig(std::shared_ptr<const MarkdownConfig> config) {
  options_.config = config ? std::move(config) : framedCodeConfig();
  context_.config = options_.config;
  rebuildAll();
}

void MarkdownView::setMarkdown(const std::string& text) {
  // A streamed answer comes whole each time: the old text is compared once and only what is
  // new is copied. It may also be cut short where a block starts (a chat message handing its
  // end to a segment of its own).
  const bool grows = text.size() > text_.size() && text.compare(0, text_.size(), text_) == 0;
  const bool cut = text.size() < text_.size() && text_.compare(0, text.size(), text) == 0;
  if (!grows && !cut && text == text_) {
    lastBuilt_ = 0;
    return;
  }
  if ((!grows && !cut) || blockStarts_.empty() || hasFootnotes_) {
    text_ = text;
    rebuildAll();
    return;
  }
  // The text changes only the blocks after the last blank line that ends a block before the
  // change (a line that joins the block just above it, such as a new table row, must reparse
  // that block too): rebuild from the last block that follows a blank line there.
  size_t first = blockStarts_.size() - 1;
  while (first > 0 &&
         (blockStarts_[first] >= text.size() || !followsBlankLine(text_, blockStarts_[first])))
    --first;
  if (blockStarts_[first] >= text.size()) {
    text_ = text;
    rebuildAll();
    return;
  }
  const size_t tail = blockStarts_[first];
  if (grows)
    text_.append(text, text_.size(), std::string::npos);
  else
    text_.resize(text.size());
  blockStarts_.resize(first);
  appendBlocks(tail);
  lastBuilt_ = blockStarts_.size() - first;
}

void MarkdownView::rebuildAll() {
  blockStarts_.clear();
  document_.replaceFrom(0, {});  // the old blocks go before the new ones are made
  hasFootnotes_ = false;
  appendBlocks(0);
  lastBuilt_ = blockStarts_.size();
}

void MarkdownView::appendBlocks(size_t offset) {
  const std::string_view text = std::string_view(text_).substr(offset);
  std::vector<MarkdownDocument::NewBlock> blocks;
  std::vector<int> lines;
  // Each block's boxes are made as soon as its spans are: the parse trees of a long document
  // are never all alive at once.
  options_.generator.buildWidgets(
      text, *options_.config,
      [&](MarkdownBlock block) {
        lines.push_back(block.startLine);
        blocks.push_back({buildSpanBox(block.span, context_, document_), block.margin});
      },
      notes_.get());
  // Blocks come in the order of the text, but for the footnote section (last, starting where
  // its first definition does).
  std::vector<int> sorted = lines;
  std::sort(sorted.begin(), sorted.end());
  const std::vector<size_t> sortedOffsets = lineOffsets(text, sorted);
  for (int line : lines) {
    const size_t rank = static_cast<size_t>(
        std::lower_bound(sorted.begin(), sorted.end(), line) - sorted.begin());
    blockStarts_.push_back(offset + sortedOffsets[rank]);
  }
  // The blocks built replace those from the same place on.
  const size_t from = blockStarts_.size() - blocks.size();
  document_.replaceFrom(from, std::move(blocks));
  // The footnote section gathers definitions from anywhere: later text can change it.
  if (hasFootnoteDefinition(text)) hasFootnotes_ = true;
  updateAccessibleText();
}

void MarkdownView::updateAccessibleText() {
  // Once the text rests: a streamed answer changes many times a second, and handing the
  // whole text to the accessibility layer each time would cost as much as the answer is long.
  accessibleUpdate_.disconnect();
  accessibleUpdate_ = Glib::signal_timeout().connect(
      [this] {
        document_.get_accessible()->set_name(document_.plainText());
        return false;
      },
      500, Glib::PRIORITY_LOW);
}

}  // namespace corvelo::markdown
