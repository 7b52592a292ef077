/*
 * Draws a code block's lines in groups of kGroupLines lines, each a TextBox placed at its first
 * line times kCodeLineHeight, and fills in highlighting lazily. The constructor lays every group
 * out as plain text. on_draw() asks a CodeHighlighter for the unknown lines of each visible group,
 * and takeHighlighting() stores the answered nodes per line in nodes_ and restyles the groups they
 * fall in. setCode() takes changed code and keeps the groups and highlighting of the unchanged
 * leading lines, bumping generation_ so that answers for the old code are dropped. Pointer and key
 * events go to pointer_, which finds the group under a point.
 */
#include "lib/markdown_renderer/code_lines_view.h"

#include <algorithm>
#include <cmath>

#include "lib/markdown_renderer/code_block.h"
#include "lib/markdown_renderer/code_block_view.h"

namespace corvelo::markdown {

namespace {

// Puts a "\n" run between lines and flattens them into one FlatText; with no segments the text is
// empty.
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
  // One slot per line, none known yet.
  nodes_.resize(lines_.size());
  set_can_focus(true);
  // Keeps the view at its natural width inside the scroller instead of stretched.
  set_halign(Gtk::ALIGN_START);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK |
             Gdk::KEY_PRESS_MASK);
  makeGroupsFrom(0);
}

CodeLinesView::~CodeLinesView() = default;

// The shown lines, trimmed and without trailing whitespace, joined by newlines with no final
// newline.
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
  // New groups start where the kept ones end; each holds kGroupLines lines except the last, which
  // takes what is left.
  int line = groups_.empty() ? 0 : groups_.back().firstLine + groups_.back().lineCount;
  while (line < total) {
    const int count = std::min(kGroupLines, total - line);
    // Plain text lays out much faster than styled runs: styles only where highlighting is
    // known (lines kept from before the code grew).
    const bool anyKnown = std::any_of(nodes_.begin() + line, nodes_.begin() + line + count,
                                      [](const auto& known) { return known.has_value(); });
    FlatText text;
    if (anyKnown) {
      text = styledLines(line, line + count);
    } else {
      for (int i = line; i < line + count; ++i) {
        if (i > line) text.text += '\n';
        text.text += lines_[i];
      }
    }
    auto box = std::make_unique<TextBox>(
        std::move(text), context_, *this,
        TextBox::Options{.wrap = false, .lineHeight = kCodeLineHeight});
    box->setRootPosition(0, line * kCodeLineHeight);
    // A box whose layout changes makes the cached width stale and the view's size request old.
    box->onInvalidated = [this] {
      natural_ = -1;
      queue_resize();
    };
    groups_.push_back(Group{std::move(box), line, count});
    line += count;
  }
  natural_ = -1;
}

void CodeLinesView::setCode(const CodeBlockView& view) {
  // Language, style and the same config pointer must match, or no highlighting or group is reused.
  const bool sameLook = view.language == view_.language && view.style == view_.style &&
                        view.config == view_.config;
  std::vector<std::string> lines = view.lineTexts();
  // The groups whose lines all stay (a full group, or the last one of the same length).
  size_t keep = 0;
  if (sameLook)
    for (; keep < groups_.size(); ++keep) {
      const Group& g = groups_[keep];
      const size_t end = static_cast<size_t>(g.firstLine + g.lineCount);
      // A short group is kept only when the new code ends exactly where it does, since a group
      // that would grow must be rebuilt.
      if (end > lines.size() || (g.lineCount < kGroupLines && end != lines.size())) break;
      if (!std::equal(lines.begin() + g.firstLine, lines.begin() + end,
                      lines_.begin() + g.firstLine))
        break;
    }
  // A line is highlighted from what comes before it: the lines up to the first change keep
  // their highlighting, and only those.
  size_t same = 0;
  // same counts the equal leading lines; with another look it stays 0 and the highlighter, which
  // is bound to its language, is dropped.
  if (sameLook)
    while (same < lines.size() && same < lines_.size() && lines[same] == lines_[same]) ++same;
  else
    highlighter_.reset();
  // Code that is unchanged keeps its requests and their answers; any difference, even lines only
  // removed, bumps the generation.
  if (same < lines.size() || same < lines_.size()) {
    ++generation_;  // answers on their way are for the old code
    for (Group& g : groups_) g.requested = false;
  }
  // Shrinking to same first drops every known line from the first change on; growing again adds
  // empty slots for the rest.
  nodes_.resize(same);
  nodes_.resize(lines.size());
  view_ = view;
  lines_ = std::move(lines);
  // Kept groups all lie before the first change, so their styling stays valid; the rest are
  // rebuilt, styled where nodes_ is known.
  makeGroupsFrom(keep);
  queue_resize();
  queue_draw();
}

std::vector<HiNode> CodeLinesView::plainNodes(int line) const {
  // One unclassed node holding the line's text, which takes no theme style.
  return {HiNode{"", lines_[static_cast<size_t>(line)], {}}};
}

FlatText CodeLinesView::styledLines(int first, int last) const {
  std::vector<InlineSpan> spans;
  for (int line = first; line < last; ++line) {
    const auto& known = nodes_[static_cast<size_t>(line)];
    spans.push_back(InlineSpan::group(
        convertHiNodes(known ? *known : plainNodes(line), view_.style, view_.config->theme)));
  }
  return joined(spans);
}

bool CodeLinesView::complete(const Group& group) const {
  for (int line = group.firstLine; line < group.firstLine + group.lineCount; ++line)
    if (!nodes_[static_cast<size_t>(line)]) return false;
  return true;
}

void CodeLinesView::requestHighlighting(Group& group) {
  // Marked at once, even for plain code or when the highlighter cannot be asked, so later draws do
  // not ask again.
  group.requested = true;
  if (view_.language.empty()) return;  // plain code: nothing to ask
  const int end = group.firstLine + group.lineCount;
  int from = group.firstLine;
  while (from < end && nodes_[static_cast<size_t>(from)]) ++from;
  if (!highlighter_) highlighter_ = std::make_unique<CodeHighlighter>(view_.language);
  // The captured generation lets takeHighlighting() drop answers for code that has since changed.
  const uint64_t generation = generation_;
  highlighter_->request(view_.trimmedCode(), from, end,
                        [this, generation](int first, CodeHighlighter::Lines lines) {
                          takeHighlighting(generation, first, std::move(lines));
                        });
}

void CodeLinesView::takeHighlighting(uint64_t generation, int first, CodeHighlighter::Lines lines) {
  if (generation != generation_) return;  // the code changed since; its draw asks again
  if (lines.empty()) {
    // The highlighter ended before answering: the next draw asks again.
    for (Group& g : groups_) g.requested = false;
    queue_draw();
    return;
  }
  // An answer may reach past the current lines; it is cut at their count.
  const int last = std::min<int>(first + static_cast<int>(lines.size()),
                                 static_cast<int>(lines_.size()));
  for (int line = first; line < last; ++line) {
    std::vector<HiNode>& answer = lines[static_cast<size_t>(line - first)];
    std::string text;
    for (const HiNode& node : answer) text += node.text;
    // Should the highlighter give back other text, the line stays plain.
    if (text != lines_[static_cast<size_t>(line)]) answer = plainNodes(line);
    nodes_[static_cast<size_t>(line)] = std::move(answer);
  }
  for (Group& g : groups_) {
    if (g.firstLine + g.lineCount <= first || g.firstLine >= last) continue;
    FlatText styled = styledLines(g.firstLine, g.firstLine + g.lineCount);
    // Only the styling ranges are swapped, since the text is the same; clearing requested lets a
    // group still incomplete ask again on its next draw.
    if (styled.text == g.box->text()) g.box->setRanges(std::move(styled.ranges));
    g.requested = false;
  }
  queue_draw();
}

TextBox* CodeLinesView::groupAt(double y, double& boxY) {
  if (groups_.empty()) return nullptr;
  const double height = kCodeLineHeight * kGroupLines;
  const size_t at = std::min(groups_.size() - 1, static_cast<size_t>(std::max(0.0, y / height)));
  boxY = y - groups_[at].firstLine * kCodeLineHeight;
  return groups_[at].box.get();
}

double CodeLinesView::naturalWidth() const {
  // A negative natural_ marks the widest group's width as stale; it is found again on the next
  // call.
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
  // The size does not depend on the allocated width, since lines never wrap.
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
    // Groups outside the clip are not laid out, drawn or asked to be highlighted, so code never
    // scrolled to is never highlighted.
    if (!meetsClip(cr, 0, top, width, g.lineCount * kCodeLineHeight)) continue;
    if (!g.requested && !complete(g)) requestHighlighting(g);
    g.box->layout(width);
    cr->save();
    cr->translate(0, top);
    g.box->draw(cr);
    cr->restore();
  }
  // Returning true stops further draw handlers.
  return true;
}

bool CodeLinesView::on_button_press_event(GdkEventButton* event) { return pointer_.press(event); }
bool CodeLinesView::on_button_release_event(GdkEventButton* event) {
  return pointer_.release(event);
}
bool CodeLinesView::on_motion_notify_event(GdkEventMotion* event) { return pointer_.motion(event); }
bool CodeLinesView::on_key_press_event(GdkEventKey* event) { return pointer_.key(event); }

}  // namespace corvelo::markdown
