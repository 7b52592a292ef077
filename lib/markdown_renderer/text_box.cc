#include "lib/markdown_renderer/text_box.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace corvelo::markdown {

namespace {

constexpr double kScale = PANGO_SCALE;

guint16 channel16(Argb colour, int shift) { return ((colour >> shift) & 0xFF) * 257; }

void addAttributes(PangoAttrList* list, const StyledRange& range) {
  auto add = [&](PangoAttribute* a) {
    a->start_index = static_cast<guint>(range.start);
    a->end_index = static_cast<guint>(range.end);
    pango_attr_list_insert(list, a);
  };
  const TextStyle& s = range.style;
  if (s.fontFamily) add(pango_attr_family_new(s.fontFamily->c_str()));
  if (s.fontSize) add(pango_attr_size_new_absolute(static_cast<int>(*s.fontSize * kScale)));
  if (s.fontWeight) add(pango_attr_weight_new(static_cast<PangoWeight>(*s.fontWeight)));
  if (s.italic) add(pango_attr_style_new(*s.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL));
  if (s.color) {
    add(pango_attr_foreground_new(channel16(*s.color, 16), channel16(*s.color, 8),
                                  channel16(*s.color, 0)));
    add(pango_attr_foreground_alpha_new(channel16(*s.color, 24)));
  }
  // Backgrounds are painted by the box itself (drawBackgrounds), as tall as their own text.
  if (s.decoration) {
    add(pango_attr_underline_new(*s.decoration == TextDecoration::underline
                                     ? PANGO_UNDERLINE_SINGLE
                                     : PANGO_UNDERLINE_NONE));
    add(pango_attr_strikethrough_new(*s.decoration == TextDecoration::lineThrough));
  }
  if (s.height && s.fontSize)
    add(pango_attr_line_height_new_absolute(static_cast<int>(*s.height * *s.fontSize * kScale)));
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
  if (context_.selection) context_.selection->add(this);
}

TextBox::~TextBox() {
  if (context_.selection) context_.selection->remove(this);
}

void TextBox::setRanges(std::vector<StyledRange> ranges) {
  text_.ranges = std::move(ranges);
  attributesWidth_ = -2;
  unwrappedWidth_ = -1;
  invalidate();
}

void TextBox::doStyleChanged() {
  if (layout_) layout_->context_changed();
  pangoWidth_ = -2;
  attributesWidth_ = -2;
  unwrappedWidth_ = -1;
}

void TextBox::ensureLayout() {
  if (layout_) return;
  layout_ = Pango::Layout::create(owner_.get_pango_context());
  layout_->set_text(text_.text);
  layout_->set_wrap(Pango::WRAP_WORD_CHAR);
  layout_->set_alignment(options_.alignment);
}

void TextBox::applyAttributes(double width) {
  PangoAttrList* list = pango_attr_list_new();
  for (const StyledRange& range : text_.ranges) addAttributes(list, range);
  if (options_.lineHeight > 0) {
    PangoAttribute* height =
        pango_attr_line_height_new_absolute(static_cast<int>(options_.lineHeight * kScale));
    height->start_index = 0;
    height->end_index = static_cast<guint>(text_.text.size());
    pango_attr_list_insert(list, height);
  }
  for (const auto& [index, painter] : painters_) {
    const InlinePainter::Metrics m = painter->measure(width > 0 ? width : 0);
    PangoRectangle logical{0, static_cast<int>(-m.ascent * kScale),
                           static_cast<int>(m.width * kScale),
                           static_cast<int>((m.ascent + m.descent) * kScale)};
    PangoAttribute* shape = pango_attr_shape_new(&logical, &logical);
    shape->start_index = static_cast<guint>(index);
    shape->end_index = static_cast<guint>(index + 3);
    pango_attr_list_insert(list, shape);
  }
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
  return h;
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
  double size = 0;
  for (const StyledRange& range : text_.ranges) size = std::max(size, range.style.fontSize.value_or(0));
  if (size <= 0) size = 16;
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
  unwrappedWidth_ = std::ceil(longest * size * 0.5 + embeds);
  return unwrappedWidth_;
}

void TextBox::draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!layout_) return;
  const double width = this->width();
  cr->translate(xOffset_, 0);
  auto style = owner_.get_style_context();

  drawBackgrounds(cr);
  if (selStart_ < selEnd_) {
    Gdk::RGBA highlight;
    if (!style->lookup_color("theme_selected_bg_color", highlight)) highlight.set("#3584e4");
    cr->set_source_rgba(highlight.get_red(), highlight.get_green(), highlight.get_blue(), 0.35);
    PangoLayoutIter* iter = pango_layout_get_iter(layout_->gobj());
    do {
      PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
      int y0 = 0, y1 = 0;
      pango_layout_iter_get_line_yrange(iter, &y0, &y1);
      int* ranges = nullptr;
      int count = 0;
      pango_layout_line_get_x_ranges(line, static_cast<int>(selStart_),
                                     static_cast<int>(selEnd_), &ranges, &count);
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
  pango_cairo_show_layout(cr->cobj(), layout_->gobj());

  if (!painters_.empty()) {
    PangoLayoutIter* iter = pango_layout_get_iter(layout_->gobj());
    do {
      PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
      if (!run) continue;
      auto found = painters_.find(static_cast<size_t>(run->item->offset));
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
}

void TextBox::drawBackgrounds(const Cairo::RefPtr<Cairo::Context>& cr) {
  const auto& ranges = text_.ranges;
  if (std::none_of(ranges.begin(), ranges.end(),
                   [](const StyledRange& r) { return r.style.backgroundColor.has_value(); }))
    return;
  // Pango would fill the whole height of the line (as tall as a formula in it); inline code
  // keeps to the height of its own text.
  PangoLayoutIter* iter = pango_layout_get_iter(layout_->gobj());
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
    if (!run) continue;
    const size_t offset = static_cast<size_t>(run->item->offset);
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
  if (!layout_) return false;
  return layout_->xy_to_index(static_cast<int>((x - xOffset_) * kScale),
                              static_cast<int>(y * kScale), index, trailing);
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
  for (const StyledRange& range : text_.ranges)
    if (static_cast<size_t>(index) >= range.start && static_cast<size_t>(index) < range.end)
      return range.link;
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
