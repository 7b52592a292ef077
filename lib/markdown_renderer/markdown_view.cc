#include "lib/markdown_renderer/markdown_view.h"

#include "lib/markdown_renderer/code_wrapper.h"
#include "lib/markdown_renderer/image_viewer.h"
#include "lib/markdown_renderer/span_widgets.h"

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

// Whether the line before `line` holds only white space.
bool followsBlankLine(std::string_view text, int line) {
  if (line <= 0) return true;
  const size_t start = lineOffset(text, line - 1), end = lineOffset(text, line);
  return text.substr(start, end - start).find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

size_t lineOffset(std::string_view text, int line) {
  size_t at = 0;
  for (int seen = 0; seen < line; ++seen) {
    const size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) return text.size();
    at = end + 1;
    if (text[end] == '\r' && at < text.size() && text[at] == '\n') ++at;
  }
  return at;
}

MarkdownView::MarkdownView() : MarkdownView(Options{}) {}

MarkdownView::MarkdownView(Options options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), options_(std::move(options)) {
  set_name("markdown.view");
  if (!options_.config) options_.config = framedCodeConfig();
  context_.config = options_.config;
  context_.selection = &selection_;
  context_.images = &images_;
  context_.openLink = openWithDesktop;
  context_.showImage = [this](Glib::RefPtr<Gdk::Pixbuf> picture) {
    showImageViewer(*this, picture);
  };
  if (options_.padding) {
    column_.set_margin_left(static_cast<int>(options_.padding->left));
    column_.set_margin_top(static_cast<int>(options_.padding->top));
    column_.set_margin_right(static_cast<int>(options_.padding->right));
    column_.set_margin_bottom(static_cast<int>(options_.padding->bottom));
  }
  if (options_.shrinkWrap) {
    pack_start(column_, Gtk::PACK_SHRINK);
  } else {
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.add(column_);
    pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
  }
  if (auto settings = Gtk::Settings::get_default())
    themeChanged_ = settings->property_gtk_application_prefer_dark_theme().signal_changed().connect(
        [this] { rebuildAll(); });
  show_all();
}

MarkdownView::~MarkdownView() { themeChanged_.disconnect(); }

void MarkdownView::setLinkHandler(std::function<void(const std::string&)> handler) {
  context_.openLink = handler ? std::move(handler) : openWithDesktop;
}

void MarkdownView::setConfig(std::shared_ptr<const MarkdownConfig> config) {
  options_.config = config ? std::move(config) : framedCodeConfig();
  context_.config = options_.config;
  rebuildAll();
}

void MarkdownView::setMarkdown(const std::string& text) {
  if (text == text_) {
    lastBuilt_ = 0;
    return;
  }
  const bool extends = !blocks_.empty() && !hasFootnotes_ && text.size() > text_.size() &&
                       text.compare(0, text_.size(), text_) == 0;
  if (!extends) {
    text_ = text;
    rebuildAll();
    return;
  }
  // Appended text changes only the blocks after the last blank line that ends a block (a
  // line that joins the block just above it, such as a new table row, must reparse that
  // block too): rebuild from the last block that follows a blank line.
  size_t first = blocks_.size() - 1;
  while (first > 0 && !followsBlankLine(text_, blocks_[first].startLine)) --first;
  const int tailLine = blocks_[first].startLine;
  text_ = text;
  removeBlocksFrom(first);
  appendBlocks(std::string_view(text_).substr(lineOffset(text_, tailLine)), tailLine);
  lastBuilt_ = blocks_.size() - first;
}

void MarkdownView::rebuildAll() {
  removeBlocksFrom(0);
  hasFootnotes_ = false;
  appendBlocks(text_, 0);
  lastBuilt_ = blocks_.size();
}

void MarkdownView::removeBlocksFrom(size_t index) {
  for (size_t i = index; i < blocks_.size(); ++i) {
    column_.remove(*blocks_[i].widget);
    delete blocks_[i].widget;
  }
  blocks_.resize(std::min(index, blocks_.size()));
}

void MarkdownView::appendBlocks(std::string_view text, int firstLine) {
  std::vector<MarkdownBlock> built = options_.generator.buildWidgets(text, *options_.config);
  for (MarkdownBlock& block : built) {
    Gtk::Widget* widget = buildSpanWidget(block.span, context_);
    widget->set_margin_top(static_cast<int>(block.margin.top));
    widget->set_margin_bottom(static_cast<int>(block.margin.bottom));
    widget->set_margin_left(static_cast<int>(block.margin.left));
    widget->set_margin_right(static_cast<int>(block.margin.right));
    column_.pack_start(*widget, Gtk::PACK_SHRINK);
    widget->show_all();
    blocks_.push_back(Block{firstLine + block.startLine, widget});
  }
  // The footnote section gathers definitions from anywhere: later text can change it.
  if (hasFootnoteDefinition(text)) hasFootnotes_ = true;
}

}  // namespace corvelo::markdown
