#include "lib/screens/text_storage/text_box_cell.h"

#include <algorithm>

#include "lib/screens/markdown_editor/document_text.h"
#include "lib/ui/control_names.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

constexpr int kHeaderAndMargins = 40;
constexpr int kLineHeight = 18;

// A label and a text buffer take only valid UTF-8 without NUL: anything else would leave the
// box empty, and the next key would store that over the text.
std::string shownText(const std::string& text) {
  return isDisplayable(text) ? text : displayableText(text);
}

// What the label shows of a text: no more lines than it has room for, each cut to what a line
// of the widest box holds, so that any text costs the label the same to measure. The lines are
// joined by line separators: a label limits the lines of each paragraph, not of all of them.
struct LabelText {
  std::string shown;
  bool goesOn = false;  // the text holds more than that
};
LabelText labelText(const std::string& text, int lines) {
  constexpr size_t kLineBytes = 512;
  LabelText label;
  size_t from = 0;
  for (int line = 0; line < lines; ++line) {
    const size_t end = std::min(text.find('\n', from), text.size());
    size_t cut = std::min(end, from + kLineBytes);
    while (cut > from && cut < end && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    if (line > 0) label.shown += "\u2028";
    label.shown.append(text, from, cut - from);
    label.goesOn = cut < end;
    if (end == text.size()) return label;
    from = end + 1;
  }
  label.goesOn = label.goesOn || from < text.size();
  return label;
}

// The label's text at a width: what its first `lines` lines hold, and an ellipsis at the end
// of the last when more follows. Left to itself, the label would fill its last line with the
// rest of the text, the start of the lines it has no room for run into it.
std::string fittedText(Gtk::Label& label, const LabelText& text, int width, int lines) {
  auto layout = label.create_pango_layout(text.shown);
  layout->set_width(width * PANGO_SCALE);
  layout->set_wrap(Pango::WRAP_WORD_CHAR);
  const bool overflows = layout->get_line_count() > lines;
  if (!overflows && !text.goesOn) return text.shown;
  std::string fitted = text.shown;
  if (overflows) {
    const auto last = layout->get_line(lines - 1);
    fitted.resize(static_cast<size_t>(last->get_start_index() + last->get_length()));
  }
  const std::string separator = "\u2028";
  while (fitted.ends_with(separator)) fitted.resize(fitted.size() - separator.size());
  return fitted + "\u2026";
}

}  // namespace

TextBoxCell::TextBoxCell(int position, const std::string& text, const Actions& actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2),
      position_(position),
      actions_(actions),
      text_(shownText(text)) {
  get_style_context()->add_class("text-box");
  number_.set_text(std::to_string(position + 1));
  number_.get_style_context()->add_class("text-box-number");
  header_.pack_start(number_, Gtk::PACK_SHRINK);
  pack_start(header_, Gtk::PACK_SHRINK);

  showLabelText();
  label_.signal_size_allocate().connect([this](Gtk::Allocation& allocation) {
    if (allocation.get_width() == fittedWidth_) return;
    fittedWidth_ = allocation.get_width();
    refit_.request();  // not inside the label's own allocation
  });
  label_.set_line_wrap(true);
  label_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  label_.set_xalign(0);
  label_.set_yalign(0);
  label_.get_style_context()->add_class("text-box-text");
  textArea_.add(label_);
  textArea_.set_visible_window(false);
  textArea_.set_can_focus(true);
  textArea_.set_name(name() + ".text");
  // A click, or the keyboard's focus, opens the editor.
  textArea_.signal_button_press_event().connect([this](GdkEventButton*) {
    startEditing();
    return true;
  });
  textArea_.signal_focus_in_event().connect([this](GdkEventFocus*) {
    // Not inside the focus change itself; dropped if the box goes first.
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &TextBoxCell::openEditor));
    return false;
  });
  pack_start(textArea_, Gtk::PACK_EXPAND_WIDGET);
  // Assistive tools see the box as the editable text it becomes when reached, with its text.
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(textArea_.gobj()));
  atk_object_set_role(accessible, ATK_ROLE_ENTRY);
  atk_object_set_description(accessible, text_.c_str());
  applyTexts();
  show_all();
}

std::string TextBoxCell::name() const {
  return "text_storage.box." + std::to_string(position_);
}

void TextBoxCell::setSize(int size) {
  set_size_request(size, size);
  const int lines = std::max(1, (size - kHeaderAndMargins) / kLineHeight);
  if (lines == lines_) return;
  lines_ = lines;
  label_.set_lines(lines);
  showLabelText();
}

void TextBoxCell::showLabelText() {
  const LabelText text = labelText(text_, lines_);
  const std::string shown =
      fittedWidth_ > 0 ? fittedText(label_, text, fittedWidth_, lines_) : text.shown;
  if (label_.get_text().raw() != shown) label_.set_text(shown);
}

void TextBoxCell::addButtons() {
  if (copy_) return;
  copy_ = std::make_unique<ui::IconButton>("edit-copy-symbolic", 12);
  paste_ = std::make_unique<ui::IconButton>("edit-paste-symbolic", 12);
  clear_ = std::make_unique<ui::IconButton>("edit-clear-symbolic", 12);
  copy_->setName(name() + ".copy");
  paste_->setName(name() + ".paste");
  clear_->setName(name() + ".clear");
  copy_->signal_clicked().connect([this] { actions_.copy(position_); });
  paste_->signal_clicked().connect([this] { actions_.paste(position_); });
  clear_->signal_clicked().connect([this] { actions_.clear(position_); });
  for (ui::IconButton* button : {clear_.get(), paste_.get(), copy_.get()}) {
    header_.pack_end(*button, Gtk::PACK_SHRINK);
    button->show();
  }
  applyTexts();
}

Gtk::TextView& TextBoxCell::startEditing() {
  if (!editor_) {
    editor_ = std::make_unique<Gtk::TextView>();
    editor_->set_name(name());
    editor_->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    editor_->get_style_context()->add_class("text-box-editor");
    editor_->get_buffer()->set_text(text_);
    editor_->get_buffer()->place_cursor(editor_->get_buffer()->end());
    editor_->get_buffer()->signal_changed().connect([this] {
      text_ = editor_->get_buffer()->get_text(true);
      if (!showing_) actions_.edited(position_, text_);
    });
    editor_->signal_focus_in_event().connect([this](GdkEventFocus*) {
      actions_.focused(position_);
      return false;
    });
    scroll_ = std::make_unique<Gtk::ScrolledWindow>();
    scroll_->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroll_->add(*editor_);
    remove(textArea_);
    pack_start(*scroll_, Gtk::PACK_EXPAND_WIDGET);
    scroll_->show_all();
    applyTexts();
  }
  editor_->grab_focus();
  return *editor_;
}

void TextBoxCell::showText(const std::string& text) {
  if (shownText(text) == text_) return;
  text_ = shownText(text);
  showLabelText();
  atk_object_set_description(gtk_widget_get_accessible(GTK_WIDGET(textArea_.gobj())),
                             text_.c_str());
  if (!editor_) return;
  showing_ = true;
  editor_->get_buffer()->set_text(text_);
  showing_ = false;
}

void TextBoxCell::applyTexts() {
  const std::string boxName = trParams("text_storage.box_name", {{"number", number_.get_text()}});
  ui::setAccessibleName(textArea_, boxName);
  if (editor_) ui::setAccessibleName(*editor_, boxName);
  if (!copy_) return;
  copy_->setTooltipText(tr("text_storage.actions.copy"));
  paste_->setTooltipText(tr("text_storage.actions.paste"));
  clear_->setTooltipText(tr("text_storage.actions.clear"));
}

}  // namespace corvelo
