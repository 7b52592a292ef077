#include "lib/markdown_renderer/code_lines_view.h"

#include <algorithm>
#include <cmath>

#include "lib/markdown_renderer/code_block.h"
#include "lib/markdown_renderer/code_block_view.h"

namespace corvelo::markdown {

namespace {

FlatText joined(const std::vector<InlineSpan>& lines) {
  InlineSpan all;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) all.children.push_back(InlineSpan::run("\n"));
    all.children.push_back(lines[i]);
  }
  std::vector<Segment> segments = flattenSpan(all);
  return segments.empty() ? FlatText{} : std::get<FlatText>(std::move(segments.front()));
}

}  // namespace

CodeLinesView::CodeLinesView(const CodeBlockView& view, ViewContext& context)
    : context_(context),
      view_(view),
      lines_(view.lineTexts()),
      pointer_(*this, context, [this](double x, double y, double& bx, double& by) {
        bx = x;
        return groupAt(y, by);
      }) {
  set_name("markdown.code_lines");
  set_can_focus(true);
  set_halign(Gtk::ALIGN_START);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK |
             Gdk::KEY_PRESS_MASK);
  makeGroupsFrom(0);
}

CodeLinesView::~CodeLinesView() = default;

std::string CodeLinesView::text() const {
  std::string out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines_[i];
  }
  return out;
}

void CodeLinesView::makeGroupsFrom(size_t group) {
  // From the last one: each group's text leaves the selection group at its end.
  while (groups_.size() > group) groups_.pop_back();
  const int total = static_cast<int>(lines_.size());
  int line = groups_.empty() ? 0 : groups_.back().firstLine + groups_.back().lineCount;
  while (line < total) {
    const int count = std::min(kGroupLines, total - line);
    FlatText text;
    for (int i = line; i < line + count; ++i) {
      if (i > line) text.text += '\n';
      text.text += lines_[i];
    }
    auto box = std::make_unique<TextBox>(
        std::move(text), context_, *this,
        TextBox::Options{.wrap = false, .lineHeight = kCodeLineHeight});
    box->setRootPosition(0, line * kCodeLineHeight);
    box->onInvalidated = [this] {
      natural_ = -1;
      queue_resize();
    };
    groups_.push_back(Group{std::move(box), line, count, false});
    line += count;
  }
  natural_ = -1;
}

void CodeLinesView::setCode(const CodeBlockView& view) {
  const bool sameLook = view.language == view_.language && view.style == view_.style &&
                        view.config == view_.config;
  std::vector<std::string> lines = view.lineTexts();
  // The groups whose lines all stay (a full group, or the last one of the same length).
  size_t keep = 0;
  if (sameLook)
    for (; keep < groups_.size(); ++keep) {
      const Group& g = groups_[keep];
      const size_t end = static_cast<size_t>(g.firstLine + g.lineCount);
      if (end > lines.size() || (g.lineCount < kGroupLines && end != lines.size())) break;
      if (!std::equal(lines.begin() + g.firstLine, lines.begin() + end,
                      lines_.begin() + g.firstLine))
        break;
    }
  if (!sameLook) highlighter_.reset();
  view_ = view;
  lines_ = std::move(lines);
  makeGroupsFrom(keep);
  highlighterCurrent_ = false;
  queue_resize();
  queue_draw();
}

void CodeLinesView::highlight(Group& group) {
  group.highlighted = true;
  if (!highlighter_) highlighter_ = std::make_unique<GrowingHighlighter>(view_.language);
  if (!highlighterCurrent_) {
    highlighter_->setText(view_.trimmedCode());
    highlighterCurrent_ = true;
  }
  std::vector<InlineSpan> spans;
  for (const auto& nodes : highlighter_->lines(group.firstLine, group.firstLine + group.lineCount))
    spans.push_back(InlineSpan::group(convertHiNodes(nodes, view_.style, view_.config->theme)));
  FlatText styled = joined(spans);
  // The highlighter gives back the same text; should it not, the plain lines stay.
  if (styled.text == group.box->text()) group.box->setRanges(std::move(styled.ranges));
}

TextBox* CodeLinesView::groupAt(double y, double& boxY) {
  if (groups_.empty()) return nullptr;
  const double height = kCodeLineHeight * kGroupLines;
  const size_t at = std::min(groups_.size() - 1, static_cast<size_t>(std::max(0.0, y / height)));
  boxY = y - groups_[at].firstLine * kCodeLineHeight;
  return groups_[at].box.get();
}

double CodeLinesView::naturalWidth() const {
  if (natural_ < 0) {
    natural_ = 0;
    for (const Group& g : groups_) natural_ = std::max(natural_, g.box->naturalWidth());
  }
  return natural_;
}

void CodeLinesView::on_style_updated() {
  Gtk::DrawingArea::on_style_updated();
  for (Group& g : groups_) g.box->styleChanged();
  natural_ = -1;
}

Gtk::SizeRequestMode CodeLinesView::get_request_mode_vfunc() const {
  return Gtk::SIZE_REQUEST_CONSTANT_SIZE;
}

void CodeLinesView::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = static_cast<int>(std::ceil(naturalWidth()));
}

void CodeLinesView::get_preferred_height_vfunc(int& minimum, int& natural) const {
  // Every line is as tall: no need to lay the text out to know.
  minimum = natural =
      static_cast<int>(std::max<size_t>(1, lines_.size()) * kCodeLineHeight);
}

void CodeLinesView::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  get_preferred_height_vfunc(minimum, natural);
}

void CodeLinesView::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

bool CodeLinesView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const int width = get_allocated_width();
  for (Group& g : groups_) {
    const double top = g.firstLine * kCodeLineHeight;
    if (!meetsClip(cr, 0, top, width, g.lineCount * kCodeLineHeight)) continue;
    if (!g.highlighted) highlight(g);
    g.box->layout(width);
    cr->save();
    cr->translate(0, top);
    g.box->draw(cr);
    cr->restore();
  }
  return true;
}

bool CodeLinesView::on_button_press_event(GdkEventButton* event) { return pointer_.press(event); }
bool CodeLinesView::on_button_release_event(GdkEventButton* event) {
  return pointer_.release(event);
}
bool CodeLinesView::on_motion_notify_event(GdkEventMotion* event) { return pointer_.motion(event); }
bool CodeLinesView::on_key_press_event(GdkEventKey* event) { return pointer_.key(event); }

}  // namespace corvelo::markdown
