#include "lib/markdown_renderer/text_box.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "lib/markdown_renderer/text_runs.h"

namespace corvelo::markdown {

namespace {

constexpr double kScale = PANGO_SCALE;

guint16 channel16(Argb colour, int shift) {
  return ((colour >> shift) & 0xFF) * 257;
}

// A text longer than this that wraps is laid out in parts of about this many bytes.
constexpr size_t kPartBytes = 8 << 10;
// One longer than this lays out only the parts near the part of the document in view.
constexpr size_t kRevealBytes = 64 << 10;
// In such a text a line longer than this is laid out in groups of this many bytes.
constexpr size_t kLineGroupBytes = 32 << 10;

// Attributes gathered before they go into a list: Pango appends one that starts after all
// others, but finds the place of any other by a walk from the front.
using Attributes = std::vector<PangoAttribute*>;

void addOver(Attributes& out, PangoAttribute* a, size_t start, size_t end) {
  a->start_index = static_cast<guint>(start);
  a->end_index = static_cast<guint>(end);
  out.push_back(a);
}

// The ranges do not overlap, so what a range leaves at Pango's default it need not say:
// every attribute costs Pango a step of each walk over them.
void addAttributes(Attributes& out, const StyledRange& range, size_t start, size_t end) {
  auto add = [&](PangoAttribute* a) { addOver(out, a, start, end); };
  const TextStyle& s = range.style;
  if (s.fontFamily) add(pango_attr_family_new(s.fontFamily->c_str()));
  if (s.fontSize) add(pango_attr_size_new_absolute(static_cast<int>(*s.fontSize * kScale)));
  if (s.fontWeight) add(pango_attr_weight_new(static_cast<PangoWeight>(*s.fontWeight)));
  if (s.italic) add(pango_attr_style_new(*s.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL));
  if (s.color) {
    add(pango_attr_foreground_new(channel16(*s.color, 16), channel16(*s.color, 8),
                                  channel16(*s.color, 0)));
    if ((*s.color >> 24) != 0xFF) add(pango_attr_foreground_alpha_new(channel16(*s.color, 24)));
  }
  // Backgrounds are painted by the box itself (drawBackgrounds), as tall as their own text.
  if (s.decoration == TextDecoration::underline)
    add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  if (s.decoration == TextDecoration::lineThrough) add(pango_attr_strikethrough_new(TRUE));
  if (s.height && s.fontSize)
    add(pango_attr_line_height_new_absolute(static_cast<int>(*s.height * *s.fontSize * kScale)));
  if (s.rise) add(pango_attr_rise_new(static_cast<int>(*s.rise * kScale)));
}

bool isOpenableLink(const std::string& href) {
  for (const char* scheme : {"http://", "https://", "mailto:"}) {
    const size_t n = std::char_traits<char>::length(scheme);
    if (href.size() > n && g_ascii_strncasecmp(href.c_str(), scheme, n) == 0) return true;
  }
  return false;
}

double alignmentFactor(Pango::Alignment alignment) {
  if (alignment == Pango::ALIGN_CENTER) return 0.5;
  if (alignment == Pango::ALIGN_RIGHT) return 1.0;
  return 0.0;
}

// The bottom of line `index` of a layout (Pango units).
int lineBottom(PangoLayout* layout, int index) {
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  for (int i = 0; i < index && pango_layout_iter_next_line(iter);) ++i;
  int y0 = 0, y1 = 0;
  pango_layout_iter_get_line_yrange(iter, &y0, &y1);
  pango_layout_iter_free(iter);
  return y1;
}

}  // namespace

TextBox::TextBox(FlatText text, ViewContext& context, Gtk::Widget& owner, Options options)
    : text_(std::move(text)), context_(context), owner_(owner), options_(options) {
  for (const InlineEmbed& embed : text_.embeds)
    if (auto painter = makeInlinePainter(embed, context_, owner_, [this] {
          attributesWidth_ = -2;
          unwrappedWidth_ = -1;
          invalidate();
        })) {
      paintersFollowWidth_ = paintersFollowWidth_ || painter->followsWidth();
      painters_[embed.index] = std::move(painter);
    }
  double size = 0;
  for (const StyledRange& range : text_.ranges)
    size = std::max(size, range.style.fontSize.value_or(0));
  if (size > 0) sizeHint_ = size;
  if (options_.wrap && !options_.exactWidth && text_.text.size() > kPartBytes) makeGroups();
  if (context_.selection) context_.selection->add(this);
}

TextBox::~TextBox() {
  if (context_.selection) context_.selection->remove(this);
}

void TextBox::makeGroups() {
  // Whole lines, about kPartBytes of them a group; a longer line is a group of its own. In a
  // text that lays out only what is near the view, a line longer than kLineGroupBytes is cut
  // into groups of that many bytes (each then starts a line of its own): else a long word or
  // a paragraph without line breaks would be laid out whole to show any of it.
  const std::string& text = text_.text;
  const bool revealed = text.size() <= kRevealBytes;
  size_t nextBreak = 0;  // the first line break at or after `end`, once looked for
  auto breakFrom = [&](size_t at) {
    if (nextBreak < at || at == 0) nextBreak = std::min(text.find('\n', at), text.size());
    return nextBreak;
  };
  for (size_t start = 0; start < text.size();) {
    size_t end = start;
    while (end < text.size() && end - start < kPartBytes) {
      const size_t lineEnd = breakFrom(end);
      end = lineEnd == text.size() ? text.size() : lineEnd + 1;
    }
    if (!revealed && end - start > kLineGroupBytes) {
      // The whole lines before the long one, else the long line's first bytes.
      const size_t lastBreak = std::string_view(text).substr(start, kLineGroupBytes).rfind('\n');
      end = lastBreak != std::string::npos ? start + lastBreak + 1
                                           : layoutCut(text, start, kLineGroupBytes);
    }
    Group group;
    group.start = start;
    group.end = end;
    group.revealed = revealed;
    groups_.push_back(std::move(group));
    start = end;
  }
}

void TextBox::setRanges(std::vector<StyledRange> ranges) {
  text_.ranges = std::move(ranges);
  attributesWidth_ = -2;
  unwrappedWidth_ = -1;
  invalidate();
}

void TextBox::doStyleChanged() {
  if (layout_) layout_->context_changed();
  for (Group& group : groups_) {
    group.laidOutWidth = -1;
    group.parts.clear();
  }
  shown_.clear();
  pangoWidth_ = -2;
  attributesWidth_ = -2;
  unwrappedWidth_ = -1;
}

Glib::RefPtr<Pango::Layout> TextBox::pangoLayout() {
  return shown_.empty() ? layout_ : shown_.front().layout;
}

void TextBox::ensureLayout() {
  if (layout_) return;
  layout_ = Pango::Layout::create(owner_.get_pango_context());
  layout_->set_text(text_.text);
  layout_->set_wrap(Pango::WRAP_WORD_CHAR);
  layout_->set_alignment(options_.alignment);
}

PangoAttrList* TextBox::attributesOf(size_t start, size_t end, double width) {
  Attributes attributes;
  const auto& ranges = text_.ranges;
  auto range = std::partition_point(ranges.begin(), ranges.end(),
                                    [&](const StyledRange& r) { return r.end <= start; });
  for (; range != ranges.end() && range->start < end; ++range)
    addAttributes(attributes, *range, std::max(range->start, start) - start,
                  std::min(range->end, end) - start);
  // A word too long for its line breaks without an inserted hyphen: keys, hashes and
  // addresses read as they are.
  addOver(attributes, pango_attr_insert_hyphens_new(FALSE), 0, end - start);
  if (options_.lineHeight > 0)
    addOver(attributes,
            pango_attr_line_height_new_absolute(static_cast<int>(options_.lineHeight * kScale)), 0,
            end - start);
  // Every other run between the ends carries an attribute that changes nothing but is enough
  // for Pango to shape the runs apart.
  std::vector<size_t> runEnds =
      shapingRunEnds(std::string_view(text_.text).substr(start, end - start));
  runEnds.push_back(end - start);
  for (size_t i = 1; i < runEnds.size(); i += 2)
    addOver(attributes, pango_attr_letter_spacing_new(0), runEnds[i - 1], runEnds[i]);
  for (auto it = painters_.lower_bound(start); it != painters_.end() && it->first < end; ++it) {
    const InlinePainter::Metrics m = it->second->measure(width > 0 ? width : 0);
    PangoRectangle logical{0, static_cast<int>(-m.ascent * kScale),
                           static_cast<int>(m.width * kScale),
                           static_cast<int>((m.ascent + m.descent) * kScale)};
    addOver(attributes, pango_attr_shape_new(&logical, &logical), it->first - start,
            it->first - start + 3);
  }
  // In the order a list keeps them (those with the same start in the order given).
  std::stable_sort(attributes.begin(), attributes.end(),
                   [](const PangoAttribute* a, const PangoAttribute* b) {
                     return a->start_index < b->start_index;
                   });
  PangoAttrList* list = pango_attr_list_new();
  for (PangoAttribute* a : attributes) pango_attr_list_insert(list, a);
  return list;
}

void TextBox::applyAttributes(double width) {
  PangoAttrList* list = attributesOf(0, text_.text.size(), width);
  pango_layout_set_attributes(layout_->gobj(), list);
  pango_attr_list_unref(list);
  attributesWidth_ = width;
  pangoWidth_ = -2;  // new attributes: the layout is laid out afresh
}

void TextBox::setPangoWidth(int pangoWidth) {
  if (pangoWidth == pangoWidth_) return;
  layout_->set_width(pangoWidth);
  pangoWidth_ = pangoWidth;
}

double TextBox::doLayout(double width) {
  return inParts() ? layoutParts(width) : layoutWhole(width);
}

double TextBox::layoutWhole(double width) {
  ensureLayout();
  if (attributesWidth_ == -2 || (paintersFollowWidth_ && attributesWidth_ != width))
    applyAttributes(width);
  xOffset_ = 0;
  if (!options_.wrap) {
    setPangoWidth(-1);
  } else if (options_.exactWidth && unwrappedWidth_ >= 0 && unwrappedWidth_ <= width) {
    // It fits unwrapped: the layout measured for the natural width is the one to draw.
    setPangoWidth(-1);
    xOffset_ = std::floor((width - unwrappedWidth_) * alignmentFactor(options_.alignment));
  } else {
    setPangoWidth(static_cast<int>(std::max(1.0, width) * kScale));
  }
  int w = 0, h = 0;
  layout_->get_pixel_size(w, h);
  Part whole;
  whole.end = text_.text.size();
  whole.layout = layout_;
  whole.height = h;
  shown_.assign(1, std::move(whole));
  return h;
}

double TextBox::layoutParts(double width) {
  if (attributesWidth_ == -2 || (paintersFollowWidth_ && attributesWidth_ != width)) {
    for (Group& group : groups_) group.laidOutWidth = -1;
    attributesWidth_ = width;
  }
  shown_.clear();
  double y = 0;
  for (Group& group : groups_) {
    if (group.revealed && group.laidOutWidth != width) layoutGroup(group, width);
    group.top = y;
    if (group.laidOutWidth == width) {
      for (const Part& part : group.parts) {
        shown_.push_back(part);
        shown_.back().top += y;
      }
    } else {
      group.height = estimateOf(group, width);
    }
    y += group.height;
  }
  return y;
}

void TextBox::layoutGroup(Group& group, double width) {
  const std::string_view text = text_.text;
  // The line break between two groups is shown by the second starting a layout of its own.
  const size_t end =
      group.end < text.size() && text[group.end - 1] == '\n' ? group.end - 1 : group.end;
  group.parts.clear();
  double y = 0;
  size_t at = group.start;
  do {
    Part part;
    part.start = at;
    part.end = end - at > kPartBytes ? layoutCut(text, at, kPartBytes) : end;
    part.layout = Pango::Layout::create(owner_.get_pango_context());
    pango_layout_set_text(part.layout->gobj(), text.data() + part.start,
                          static_cast<int>(part.end - part.start));
    part.layout->set_wrap(Pango::WRAP_WORD_CHAR);
    part.layout->set_alignment(options_.alignment);
    part.layout->set_width(static_cast<int>(std::max(1.0, width) * kScale));
    PangoAttrList* list = attributesOf(part.start, part.end, width);
    pango_layout_set_attributes(part.layout->gobj(), list);
    pango_attr_list_unref(list);
    const int lines = part.layout->get_line_count();
    if (part.end < end && lines > 1) {
      // Cut inside a line: its last line is laid out again, whole, by the next part.
      part.shownLines = lines - 1;
      part.end = part.start +
                 static_cast<size_t>(
                     pango_layout_get_line_readonly(part.layout->gobj(), lines - 1)->start_index);
      part.height = lineBottom(part.layout->gobj(), lines - 2) / kScale;
    } else {
      int w = 0, h = 0;
      part.layout->get_pixel_size(w, h);
      part.height = h;
    }
    part.top = y;
    y += part.height;
    at = part.end;
    group.parts.push_back(std::move(part));
  } while (at < end);
  group.laidOutWidth = width;
  const double estimate = estimateOf(group, width);
  if (estimate > 0) calibration_ = std::clamp(y / (estimate / calibration_), 0.25, 4.0);
  group.height = y;
}

double TextBox::estimateOf(Group& group, double width) {
  if (group.estimateWidth == width) return group.estimate * calibration_;
  // Half an em a character, lines 1.25 em apart (or as the options say).
  const double perLine = std::max(1.0, std::floor(width / (sizeHint_ * 0.5)));
  const double lineHeight = options_.lineHeight > 0 ? options_.lineHeight : sizeHint_ * 1.25;
  double lines = 0;
  size_t current = 0;
  for (size_t at = group.start; at < group.end; ++at) {
    const unsigned char c = text_.text[at];
    if (c == '\n') {
      lines += std::max(1.0, std::ceil(current / perLine));
      current = 0;
    } else if ((c & 0xC0) != 0x80) {
      ++current;
    }
  }
  if (current > 0 || group.end == text_.text.size())
    lines += std::max(1.0, std::ceil(current / perLine));
  group.estimateWidth = width;
  group.estimate = lines * lineHeight;
  return group.estimate * calibration_;
}

bool TextBox::reveal(double top, double bottom) {
  bool any = false;
  auto first = std::partition_point(groups_.begin(), groups_.end(),
                                    [&](const Group& g) { return g.top + g.height <= top; });
  for (auto group = first; group != groups_.end() && group->top < bottom; ++group)
    if (!group->revealed) group->revealed = any = true;
  if (any) invalidate();
  return any;
}

bool TextBox::hasEstimates() const {
  return std::any_of(groups_.begin(), groups_.end(), [](const Group& g) { return !g.revealed; });
}

double TextBox::naturalWidth() {
  if (unwrappedWidth_ >= 0) return unwrappedWidth_;
  if (!options_.wrap || options_.exactWidth) {
    ensureLayout();
    if (attributesWidth_ == -2) applyAttributes(0);
    const int laidOut = pangoWidth_;
    setPangoWidth(-1);
    int w = 0, h = 0;
    layout_->get_pixel_size(w, h);
    unwrappedWidth_ = w;
    if (laidOut != -2) setPangoWidth(laidOut);
    return unwrappedWidth_;
  }
  // An estimate from the longest line: half an em per character at the largest size.
  double embeds = 0;
  for (const auto& [index, painter] : painters_) embeds += painter->measure(0).width;
  size_t longest = 0, current = 0;
  for (unsigned char c : text_.text) {
    if (c == '\n') {
      longest = std::max(longest, current);
      current = 0;
    } else if ((c & 0xC0) != 0x80) {
      ++current;
    }
  }
  longest = std::max(longest, current);
  unwrappedWidth_ = std::ceil(longest * sizeHint_ * 0.5 + embeds);
  return unwrappedWidth_;
}

const TextBox::Part* TextBox::partAt(double y) const {
  if (shown_.empty()) return nullptr;
  // The last part that starts above the point.
  auto after =
      std::partition_point(shown_.begin(), shown_.end(), [&](const Part& p) { return p.top <= y; });
  return after == shown_.begin() ? &shown_.front() : &*std::prev(after);
}

void TextBox::draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (shown_.empty()) return;
  const double width = this->width();
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cr->get_clip_extents(x1, y1, x2, y2);
  auto first = std::partition_point(shown_.begin(), shown_.end(),
                                    [&](const Part& p) { return p.top + p.height <= y1; });
  for (auto part = first; part != shown_.end() && part->top < y2; ++part) {
    cr->save();
    cr->translate(xOffset_, part->top);
    if (part->shownLines >= 0) {
      // Its last line is the next part's first.
      cr->rectangle(-xOffset_, 0, std::max(width, x2) + 1, part->height);
      cr->clip();
    }
    drawPart(cr, *part, width);
    cr->restore();
  }
}

void TextBox::drawPart(const Cairo::RefPtr<Cairo::Context>& cr, const Part& part, double width) {
  auto style = owner_.get_style_context();
  PangoLayout* layout = part.layout->gobj();
  drawBackgrounds(cr, part);
  const size_t selStart = std::clamp(selStart_, part.start, part.end) - part.start;
  const size_t selEnd = std::clamp(selEnd_, part.start, part.end) - part.start;
  if (selStart < selEnd) {
    Gdk::RGBA highlight;
    if (!style->lookup_color("theme_selected_bg_color", highlight)) highlight.set("#3584e4");
    cr->set_source_rgba(highlight.get_red(), highlight.get_green(), highlight.get_blue(), 0.35);
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    do {
      PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
      int y0 = 0, y1 = 0;
      pango_layout_iter_get_line_yrange(iter, &y0, &y1);
      int* ranges = nullptr;
      int count = 0;
      pango_layout_line_get_x_ranges(line, static_cast<int>(selStart), static_cast<int>(selEnd),
                                     &ranges, &count);
      for (int i = 0; i < count; ++i)
        cr->rectangle(ranges[2 * i] / kScale, y0 / kScale,
                      (ranges[2 * i + 1] - ranges[2 * i]) / kScale, (y1 - y0) / kScale);
      g_free(ranges);
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    cr->fill();
  }

  const Gdk::RGBA ink = style->get_color(owner_.get_state_flags());
  cr->set_source_rgba(ink.get_red(), ink.get_green(), ink.get_blue(), ink.get_alpha());
  cr->move_to(0, 0);
  pango_cairo_show_layout(cr->cobj(), layout);

  if (painters_.empty()) return;
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
    if (!run) continue;
    auto found = painters_.find(part.start + static_cast<size_t>(run->item->offset));
    if (found == painters_.end()) continue;
    PangoRectangle logical;
    pango_layout_iter_get_run_extents(iter, nullptr, &logical);
    const double baseline = pango_layout_iter_get_baseline(iter) / kScale;
    cr->save();
    found->second->draw(cr, logical.x / kScale, baseline, width);
    cr->restore();
  } while (pango_layout_iter_next_run(iter));
  pango_layout_iter_free(iter);
}

void TextBox::drawBackgrounds(const Cairo::RefPtr<Cairo::Context>& cr, const Part& part) {
  const auto& ranges = text_.ranges;
  if (std::none_of(ranges.begin(), ranges.end(),
                   [](const StyledRange& r) { return r.style.backgroundColor.has_value(); }))
    return;
  // Pango would fill the whole height of the line (as tall as a formula in it); inline code
  // keeps to the height of its own text.
  PangoLayoutIter* iter = pango_layout_get_iter(part.layout->gobj());
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
    if (!run) continue;
    const size_t offset = part.start + static_cast<size_t>(run->item->offset);
    auto after = std::upper_bound(ranges.begin(), ranges.end(), offset,
                                  [](size_t at, const StyledRange& r) { return at < r.start; });
    if (after == ranges.begin()) continue;
    const StyledRange& range = *std::prev(after);
    if (offset >= range.end || !range.style.backgroundColor) continue;
    PangoRectangle logical;
    pango_layout_iter_get_run_extents(iter, nullptr, &logical);
    setSourceArgb(cr, *range.style.backgroundColor);
    cr->rectangle(logical.x / kScale, logical.y / kScale, logical.width / kScale,
                  logical.height / kScale);
    cr->fill();
  } while (pango_layout_iter_next_run(iter));
  pango_layout_iter_free(iter);
}

bool TextBox::pointToIndex(double x, double y, int& index, int& trailing) {
  const Part* part = partAt(y);
  if (!part) return false;
  // Below a part cut inside a line is the next part's first line.
  const double inPart =
      part->shownLines >= 0 ? std::min(y - part->top, part->height - 0.5) : y - part->top;
  const bool inside = part->layout->xy_to_index(static_cast<int>((x - xOffset_) * kScale),
                                                static_cast<int>(inPart * kScale), index, trailing);
  index += static_cast<int>(part->start);
  if (static_cast<size_t>(index) >= part->end && part->end < text_.text.size() &&
      part->shownLines >= 0) {
    index = static_cast<int>(part->end);
    trailing = 0;
  }
  return inside;
}

size_t TextBox::indexAt(double x, double y) {
  int index = 0, trailing = 0;
  pointToIndex(x, y, index, trailing);
  const char* at = text_.text.c_str() + std::clamp<int>(index, 0, text_.text.size());
  for (int i = 0; i < trailing && *at; ++i) at = g_utf8_next_char(at);
  return std::min(static_cast<size_t>(at - text_.text.c_str()), text_.text.size());
}

std::string TextBox::linkAt(double x, double y) {
  int index = 0, trailing = 0;
  if (!pointToIndex(x, y, index, trailing)) return {};
  const auto& ranges = text_.ranges;
  auto range = std::partition_point(ranges.begin(), ranges.end(), [&](const StyledRange& r) {
    return r.end <= static_cast<size_t>(index);
  });
  if (range != ranges.end() && range->start <= static_cast<size_t>(index)) return range->link;
  return {};
}

bool TextBox::activateAt(double x, double y) {
  const std::string link = linkAt(x, y);
  if (!link.empty()) {
    if (isOpenableLink(link) && context_.openLink) context_.openLink(link);
    return true;
  }
  int index = 0, trailing = 0;
  if (!pointToIndex(x, y, index, trailing)) return false;
  auto found = painters_.find(static_cast<size_t>(index));
  return found != painters_.end() && found->second->activate();
}

void TextBox::setSelection(size_t start, size_t end) {
  start = std::min(start, text_.text.size());
  end = std::min(end, text_.text.size());
  if (start == selStart_ && end == selEnd_) return;
  selStart_ = start;
  selEnd_ = end;
  double x = 0, y = 0;
  offsetInOwner(x, y);
  owner_.queue_draw_area(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)),
                         static_cast<int>(std::ceil(this->width() + 1)),
                         static_cast<int>(std::ceil(height() + 1)));
}

std::string TextBox::selectedText() const {
  std::string out;
  size_t at = selStart_;
  for (const InlineEmbed& embed : text_.embeds) {
    if (embed.index < selStart_ || embed.index >= selEnd_) continue;
    out += text_.text.substr(at, embed.index - at);
    if (auto* formula = std::get_if<FormulaView>(&embed.embed->view)) out += formula->source;
    at = embed.index + 3;
  }
  if (at < selEnd_) out += text_.text.substr(at, selEnd_ - at);
  return out;
}

bool TextBox::screenOrigin(double& x, double& y) const {
  auto window = owner_.get_window();
  if (!window || !owner_.get_mapped()) return false;
  int ox = 0, oy = 0;
  window->get_origin(ox, oy);
  double bx = 0, by = 0;
  offsetInOwner(bx, by);
  x = ox + bx;
  y = oy + by;
  return true;
}

}  // namespace corvelo::markdown
