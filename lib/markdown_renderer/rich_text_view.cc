/*
 * Draws a FlatText through one Pango layout that is rebuilt only when the width it was laid out
 * for changes. Size requests, drawing and hit-testing all go through layoutFor, so they agree on
 * where each byte lies. Each inline embed takes three bytes of the text; a shape attribute sized
 * from its painter's metrics reserves room for them, and the painter then draws over that run.
 * Button presses start or extend the shared selection, a click without a drag activates a link or
 * embed, and Ctrl+C, Ctrl+A and the context menu forward to the selection group.
 */
#include "lib/markdown_renderer/rich_text_view.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "lib/markdown_renderer/selection_group.h"
#include "lib/utils/app_translations.h"

namespace corvelo::markdown {

namespace {

// Pango units per pixel; every pixel value is multiplied by this before it reaches Pango.
constexpr double kScale = PANGO_SCALE;

// Widens an 8-bit channel to Pango's 16 bits: 0xFF * 257 = 65535 and 0x80 * 257 = 32896. Alpha is
// at shift 24 and red at 16.
guint16 channel16(Argb colour, int shift) { return ((colour >> shift) & 0xFF) * 257; }

// Each field the style sets becomes one attribute over the range's bytes; unset fields leave the
// widget's own font and colour in force.
void addAttributes(PangoAttrList* list, const StyledRange& range) {
  auto add = [&](PangoAttribute* a) {
    a->start_index = static_cast<guint>(range.start);
    a->end_index = static_cast<guint>(range.end);
    pango_attr_list_insert(list, a);
  };
  const TextStyle& s = range.style;
  if (s.fontFamily) add(pango_attr_family_new(s.fontFamily->c_str()));
  // The size is absolute in Pango units: 14 px gives 14336.
  if (s.fontSize) add(pango_attr_size_new_absolute(static_cast<int>(*s.fontSize * kScale)));
  if (s.fontWeight) add(pango_attr_weight_new(static_cast<PangoWeight>(*s.fontWeight)));
  if (s.italic) add(pango_attr_style_new(*s.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL));
  if (s.color) {
    add(pango_attr_foreground_new(channel16(*s.color, 16), channel16(*s.color, 8),
                                  channel16(*s.color, 0)));
    add(pango_attr_foreground_alpha_new(channel16(*s.color, 24)));
  }
  if (s.backgroundColor) {
    add(pango_attr_background_new(channel16(*s.backgroundColor, 16),
                                  channel16(*s.backgroundColor, 8),
                                  channel16(*s.backgroundColor, 0)));
    add(pango_attr_background_alpha_new(channel16(*s.backgroundColor, 24)));
  }
  if (s.decoration) {
    // A decoration sets both attributes, one on and the other off, so lineThrough also turns
    // underlining off.
    add(pango_attr_underline_new(*s.decoration == TextDecoration::underline
                                     ? PANGO_UNDERLINE_SINGLE
                                     : PANGO_UNDERLINE_NONE));
    add(pango_attr_strikethrough_new(*s.decoration == TextDecoration::lineThrough));
  }
  // The height is a multiple of the font size, so it needs both: 1.5 with 16 px gives 24 px, or
  // 24576 units.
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

}  // namespace

RichTextView::RichTextView(FlatText text, ViewContext& context, Options options)
    : text_(std::move(text)), context_(context), options_(options) {
  set_name("markdown.text");
  set_can_focus(true);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK |
             Gdk::KEY_PRESS_MASK);
  // Only embeds that makeInlinePainter returns a painter for get space. A painter calls relayout
  // when its size changes.
  for (const InlineEmbed& embed : text_.embeds)
    if (auto painter = makeInlinePainter(embed, context_, *this, [this] { relayout(); }))
      painters_[embed.index] = std::move(painter);
  if (context_.selection) context_.selection->add(this);
  get_accessible()->set_name(text_.text);
}

RichTextView::~RichTextView() {
  if (context_.selection) context_.selection->remove(this);
}

// -2 means no width has been laid out yet, as distinct from -1 (unwrapped), so the next layoutFor
// rebuilds attributes and measures the painters again. A natural width of -1 forces the width to
// be measured again.
void RichTextView::relayout() {
  layoutWidth_ = -2;
  naturalWidth_ = -1;
  queue_resize();
}

void RichTextView::on_style_updated() {
  Gtk::DrawingArea::on_style_updated();
  // The layout is dropped entirely so it is recreated with the new style's font.
  layout_.reset();
  layoutWidth_ = -2;
  naturalWidth_ = -1;
}

// Attributes are rebuilt on every width change because a painter's metrics can depend on the
// width. A non-wrapping view, or width -1, lays out unwrapped, and its painters are measured with
// 0.
Glib::RefPtr<Pango::Layout> RichTextView::layoutFor(int width) const {
  if (!options_.wrap) width = -1;
  if (layout_ && layoutWidth_ == width) return layout_;
  auto* self = const_cast<RichTextView*>(this);
  if (!layout_) layout_ = self->create_pango_layout(text_.text);
  PangoAttrList* list = pango_attr_list_new();
  for (const StyledRange& range : text_.ranges) addAttributes(list, range);
  for (const auto& [index, painter] : painters_) {
    const InlinePainter::Metrics m = painter->measure(width > 0 ? width : 0);
    // The shape rectangle is relative to the baseline, hence the negative y. Ascent 10, descent 4
    // and width 30 give {0, -10240, 30720, 14336}.
    PangoRectangle logical{0, static_cast<int>(-m.ascent * kScale),
                           static_cast<int>(m.width * kScale),
                           static_cast<int>((m.ascent + m.descent) * kScale)};
    PangoAttribute* shape = pango_attr_shape_new(&logical, &logical);
    shape->start_index = static_cast<guint>(index);
    shape->end_index = static_cast<guint>(index + 3);
    pango_attr_list_insert(list, shape);
  }
  // The layout keeps its own reference to the list, so ours is released.
  pango_layout_set_attributes(layout_->gobj(), list);
  pango_attr_list_unref(list);
  layout_->set_wrap(Pango::WRAP_WORD_CHAR);
  layout_->set_alignment(options_.alignment);
  // A width of zero or less turns wrapping off.
  layout_->set_width(width > 0 ? static_cast<int>(width * kScale) : -1);
  layoutWidth_ = width;
  return layout_;
}

Gtk::SizeRequestMode RichTextView::get_request_mode_vfunc() const {
  return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void RichTextView::get_preferred_width_vfunc(int& minimum, int& natural) const {
  // Measured once (until the style or an embed changes): measuring on the laid-out layout
  // would re-lay it at every size request.
  if (naturalWidth_ < 0) {
    const int laidOut = layoutWidth_;
    int w = 0, h = 0;
    layoutFor(-1)->get_pixel_size(w, h);
    naturalWidth_ = w;
    // Measuring laid the layout out unwrapped, so it is laid out again at the earlier width,
    // unless there was none (-2) or it was already unwrapped (-1).
    if (laidOut != -2 && laidOut != -1) layoutFor(laidOut);
  }
  natural = naturalWidth_;
  // Wrapping text may be narrowed down to 64 px: a natural width of 300 gives a minimum of 64, and
  // one of 40 gives 40.
  minimum = options_.wrap ? std::min(naturalWidth_, 64) : naturalWidth_;
}

void RichTextView::get_preferred_height_for_width_vfunc(int width, int& minimum,
                                                        int& natural) const {
  int w = 0, h = 0;
  // At least 1, because a width of 0 would reach layoutFor as unwrapped and report the height of
  // an unwrapped layout.
  layoutFor(std::max(1, width))->get_pixel_size(w, h);
  minimum = natural = h;
}

void RichTextView::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int minWidth = 0, naturalWidth = 0;
  get_preferred_width_vfunc(minWidth, naturalWidth);
  // With no width given, the height is the one at the natural width.
  get_preferred_height_for_width_vfunc(naturalWidth, minimum, natural);
}

void RichTextView::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

bool RichTextView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const int width = get_allocated_width();
  auto layout = layoutFor(width);
  auto style = get_style_context();

  // The highlight is filled before the text so the glyphs stay on top; the 0.35 alpha keeps them
  // readable.
  if (selStart_ < selEnd_) {
    Gdk::RGBA highlight;
    if (!style->lookup_color("theme_selected_bg_color", highlight)) highlight.set("#3584e4");
    cr->set_source_rgba(highlight.get_red(), highlight.get_green(), highlight.get_blue(), 0.35);
    PangoLayoutIter* iter = pango_layout_get_iter(layout->gobj());
    do {
      PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
      int y0 = 0, y1 = 0;
      pango_layout_iter_get_line_yrange(iter, &y0, &y1);
      PangoRectangle lineRect;
      pango_layout_iter_get_line_extents(iter, nullptr, &lineRect);
      int* ranges = nullptr;
      int count = 0;
      // These are the x spans, in Pango units, covered by the selected bytes on this line; each
      // becomes a rectangle the full height of the line.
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

  // Text without a colour attribute takes the colour of the widget's current state.
  const Gdk::RGBA ink = style->get_color(get_state_flags());
  cr->set_source_rgba(ink.get_red(), ink.get_green(), ink.get_blue(), ink.get_alpha());
  cr->move_to(0, 0);
  pango_cairo_show_layout(cr->cobj(), layout->gobj());

  if (!painters_.empty()) {
    PangoLayoutIter* iter = pango_layout_get_iter(layout->gobj());
    do {
      PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
      // In a do-while, continue jumps to the loop condition, so the iterator still advances. A
      // null run marks the end of a line.
      if (!run) continue;
      // The shape attribute starts a run at the embed's byte, so the run's offset is the key its
      // painter is stored under.
      const size_t offset = static_cast<size_t>(run->item->offset);
      auto found = painters_.find(offset);
      if (found == painters_.end()) continue;
      PangoRectangle logical;
      pango_layout_iter_get_run_extents(iter, nullptr, &logical);
      const double baseline = pango_layout_iter_get_baseline(iter) / kScale;
      // save and restore keep whatever the painter sets on the context from reaching later
      // painters.
      cr->save();
      found->second->draw(cr, logical.x / kScale, baseline, width);
      cr->restore();
    } while (pango_layout_iter_next_run(iter));
    pango_layout_iter_free(iter);
  }
  return true;
}

// xy_to_index gives the first byte of the character hit and how many characters to move past it.
// Advancing by that count puts a click on the right half of a character at 5 after it, at 6.
// Points outside the text still yield the nearest index, which is then clamped.
size_t RichTextView::indexAt(double x, double y) const {
  auto layout = layoutFor(get_allocated_width());
  int index = 0, trailing = 0;
  layout->xy_to_index(static_cast<int>(x * kScale), static_cast<int>(y * kScale), index,
                      trailing);
  const char* at = text_.text.c_str() + index;
  for (int i = 0; i < trailing && *at; ++i) at = g_utf8_next_char(at);
  return std::min(static_cast<size_t>(at - text_.text.c_str()), text_.text.size());
}

std::string RichTextView::linkAt(double x, double y) const {
  auto layout = layoutFor(get_allocated_width());
  int index = 0, trailing = 0;
  if (!layout->xy_to_index(static_cast<int>(x * kScale), static_cast<int>(y * kScale), index,
                           trailing))
    return {};
  // The first range containing the byte decides, even when its link is empty.
  for (const StyledRange& range : text_.ranges)
    if (static_cast<size_t>(index) >= range.start && static_cast<size_t>(index) < range.end)
      return range.link;
  return {};
}

bool RichTextView::activateAt(double x, double y) {
  const std::string link = linkAt(x, y);
  // A link click is consumed even when its scheme cannot be opened, so it never falls through to
  // an embed.
  if (!link.empty()) {
    if (isOpenableLink(link) && context_.openLink) context_.openLink(link);
    return true;
  }
  auto layout = layoutFor(get_allocated_width());
  int index = 0, trailing = 0;
  if (!layout->xy_to_index(static_cast<int>(x * kScale), static_cast<int>(y * kScale), index,
                           trailing))
    return false;
  // An embed is found only when the index hit is its first byte.
  auto found = painters_.find(static_cast<size_t>(index));
  return found != painters_.end() && found->second->activate();
}

void RichTextView::setSelection(size_t start, size_t end) {
  // Both ends are clamped to the text. A start at or past the end draws no highlight, and an
  // unchanged selection skips the redraw.
  start = std::min(start, text_.text.size());
  end = std::min(end, text_.text.size());
  if (start == selStart_ && end == selEnd_) return;
  selStart_ = start;
  selEnd_ = end;
  queue_draw();
}

std::string RichTextView::selectedText() const {
  std::string out;
  size_t at = selStart_;
  // Embeds are walked in stored order, which needs to be ascending by index. An embed starting
  // inside the selection is replaced by its formula source, or by nothing. For "a" + embed at 1 +
  // "b" with selection 0..5, the result is "a" + source + "b".
  for (const InlineEmbed& embed : text_.embeds) {
    if (embed.index < selStart_ || embed.index >= selEnd_) continue;
    out += text_.text.substr(at, embed.index - at);
    if (auto* formula = std::get_if<FormulaView>(&embed.embed->view)) out += formula->source;
    at = embed.index + 3;
  }
  if (at < selEnd_) out += text_.text.substr(at, selEnd_ - at);
  return out;
}

bool RichTextView::on_button_press_event(GdkEventButton* event) {
  // Only single presses are handled; the extra double- and triple-click events pass on.
  if (event->type != GDK_BUTTON_PRESS) return false;
  grab_focus();
  if (event->button == 3) {
    showMenu(event);
    return true;
  }
  if (event->button != 1) return false;
  pressed_ = true;
  dragged_ = false;
  pressX_ = event->x;
  pressY_ = event->y;
  if (context_.selection) context_.selection->begin(this, indexAt(event->x, event->y));
  return true;
}

bool RichTextView::on_motion_notify_event(GdkEventMotion* event) {
  if (pressed_) {
    // Past 3 px of Manhattan distance the press counts as a drag. Root coordinates let the group
    // extend the selection into other views.
    if (std::abs(event->x - pressX_) + std::abs(event->y - pressY_) > 3) dragged_ = true;
    if (dragged_ && context_.selection) context_.selection->extendTo(event->x_root, event->y_root);
    return true;
  }
  const bool onLink = !linkAt(event->x, event->y).empty();
  // The cursor is set only when the pointer crosses onto or off a link.
  if (onLink != pointerOnLink_ && get_window()) {
    pointerOnLink_ = onLink;
    get_window()->set_cursor(onLink ? Gdk::Cursor::create(get_display(), "pointer")
                                    : Glib::RefPtr<Gdk::Cursor>());
  }
  return false;
}

bool RichTextView::on_button_release_event(GdkEventButton* event) {
  // A release without a matching press is ignored; a release without a drag counts as a click.
  if (event->button != 1 || !pressed_) return false;
  pressed_ = false;
  if (!dragged_) activateAt(event->x, event->y);
  return true;
}

bool RichTextView::on_key_press_event(GdkEventKey* event) {
  if (!context_.selection || !(event->state & GDK_CONTROL_MASK)) return false;
  // Both letter cases are checked because Shift changes the keyval.
  if (event->keyval == GDK_KEY_c || event->keyval == GDK_KEY_C) {
    context_.selection->copy();
    return true;
  }
  if (event->keyval == GDK_KEY_a || event->keyval == GDK_KEY_A) {
    context_.selection->selectAll();
    return true;
  }
  return false;
}

void RichTextView::showMenu(GdkEventButton* event) {
  if (!context_.selection) return;
  // The menu is kept in a member so it outlives this call, and each popup replaces the last. The
  // items are managed, so the menu owns them, and the handlers capture only the group.
  menu_ = std::make_unique<Gtk::Menu>();
  auto* copy = Gtk::make_managed<Gtk::MenuItem>(tr("markdown.selection.copy"));
  copy->set_sensitive(context_.selection->hasSelection());
  copy->signal_activate().connect([group = context_.selection] { group->copy(); });
  auto* all = Gtk::make_managed<Gtk::MenuItem>(tr("markdown.selection.select_all"));
  all->signal_activate().connect([group = context_.selection] { group->selectAll(); });
  menu_->append(*copy);
  menu_->append(*all);
  menu_->show_all();
  menu_->attach_to_widget(*this);
  menu_->popup_at_pointer(reinterpret_cast<GdkEvent*>(event));
}

}  // namespace corvelo::markdown
