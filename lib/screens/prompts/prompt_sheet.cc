/*
 * Builds the prompt sheet: a borderless modal dialog sized from its parent and placed at the
 * parent's bottom edge. It holds a page that lays the prompts out as a two-column grid of cards.
 * The page's state calls back redraw, a two-second snackbar and close. redraw switches between the
 * spinner and the grid and builds every card anew. showPromptSheet starts a detached task that
 * owns the sheet until it is dismissed.
 */
#include "lib/screens/prompts/prompt_sheet.h"

#include <algorithm>

#include "lib/dialogs/ai_settings/ai_settings_dialog.h"
#include "lib/ui/container_children.h"
#include "lib/ui/control_names.h"
#include "lib/ui/outside_click.h"
#include "lib/ui/snackbar.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

constexpr int kGap = 16;

struct SheetSize {
  int width, height;
};

SheetSize sheetSize(Gtk::Window& parent) {
  int width = 0, height = 0;
  parent.get_size(width, height);
  // Width is at least 480; height is two thirds of the parent, kept within 320 to 640. A 400x900
  // parent gives 480x600, and a parent 1200 high gives 640.
  return {std::max(width, 480), std::clamp(height * 2 / 3, 320, 640)};
}

}  // namespace

UsePromptPage::UsePromptPage(std::function<void(const std::string&)> onSendPrompt, std::function<void()> close,
                             int cardWidth)
    : PageView("prompt-sheet", "prompt_sheet"),
      state_({.redraw = [this] { redraw(); },
              .notice =
                  [](UsePromptPageState::NoticeKind kind, const std::string& text) {
                    // Any notice kind other than info shows as an error.
                    ui::showSnackbar({.kind = kind == UsePromptPageState::NoticeKind::info ? ui::SnackbarKind::info
                                                                                           : ui::SnackbarKind::error,
                                      .title = text,
                                      .duration = std::chrono::seconds(2)});
                  },
              .close = std::move(close)},
             std::move(onSendPrompt)),
      cardWidth_(cardWidth) {
  title_.set_xalign(0);
  title_.get_style_context()->add_class("prompt-sheet-title");
  add_.setName("prompt_sheet.add");
  add_.signal_clicked().connect([this] { spawn(openSettings()); });
  titleBar_.set_border_width(kGap / 2);
  titleBar_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  titleBar_.pack_end(add_, Gtk::PACK_SHRINK);
  pack_start(titleBar_, Gtk::PACK_SHRINK);
  grid_.set_row_spacing(kGap);
  grid_.set_column_spacing(kGap);
  grid_.set_column_homogeneous(true);
  grid_.set_border_width(kGap);
  grid_.set_name("prompt_sheet.grid");
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_.add(grid_);
  loading_.set_halign(Gtk::ALIGN_CENTER);
  loading_.set_valign(Gtk::ALIGN_CENTER);
  stack_.add(loading_, "loading");
  stack_.add(scroll_, "prompts");
  pack_start(stack_, Gtk::PACK_EXPAND_WIDGET);
  applyTexts();
  // The load starts only once every widget exists; the state's redraw hook then updates the stack.
  spawn(state_.loadPrompts());
}

void UsePromptPage::applyTexts() {
  title_.set_text(tr("settings.prompts.use_prompt"));
  add_.setTooltipText(tr("settings.prompts.add_prompt"));
  redraw();
}

void UsePromptPage::redraw() {
  bool loading = state_.loading();
  loading_.setRunning(loading);
  stack_.set_visible_child(loading ? static_cast<Gtk::Widget&>(loading_) : scroll_);
  ui::deleteChildren(grid_);
  const auto& prompts = state_.prompts();
  // Cards fill row by row, two per row. Index 5 goes to column 1, row 2.
  for (int i = 0; i < static_cast<int>(prompts.size()); ++i) grid_.attach(card(i, prompts[i]), i % 2, i / 2);
  grid_.show_all();
}

Gtk::Widget& UsePromptPage::card(int index, const PromptEntry& entry) {
  // Names come from the index, so a card's name changes whenever the list before it changes.
  const std::string name = "prompt_sheet.card." + std::to_string(index);
  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  ui::nameControl(*card, name, entry.title);
  card->get_style_context()->add_class("prompt-card");
  // Only the height is requested; the homogeneous grid sets the width. A cardWidth of 216 gives a
  // height of 144.
  card->set_size_request(-1, cardWidth_ * 2 / 3);  // 1.5 times as wide as high

  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  auto* title = Gtk::make_managed<Gtk::Label>(entry.title);
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  title->set_lines(1);
  title->set_xalign(0);
  title->get_style_context()->add_class("prompt-card-title");
  header->pack_start(*title, Gtk::PACK_SHRINK);
  if (entry.isDefault) {
    auto* tag = Gtk::make_managed<Gtk::Label>(tr("settings.prompts.default"));
    tag->get_style_context()->add_class("prompt-default-tag");
    header->pack_start(*tag, Gtk::PACK_SHRINK);
  }
  auto* copy = Gtk::make_managed<ui::IconButton>("edit-copy-symbolic");
  copy->setName(name + ".copy");
  copy->setTooltipText(tr("settings.prompts.copy"));
  // Captures a copy of the content, so the handler does not depend on entry after the next redraw.
  copy->signal_clicked().connect([this, text = entry.content] { state_.copyPrompt(text); });
  auto* use = Gtk::make_managed<ui::IconButton>("mail-send-symbolic");
  use->setName(name + ".use");
  use->setTooltipText(tr("settings.prompts.use"));
  use->signal_clicked().connect([this, text = entry.content] { state_.usePrompt(text); });
  header->pack_end(*copy, Gtk::PACK_SHRINK);
  // Packed at the end in this order: copy sits at the far right and use just left of it.
  header->pack_end(*use, Gtk::PACK_SHRINK);
  card->pack_start(*header, Gtk::PACK_SHRINK);
  card->pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);

  auto* content = Gtk::make_managed<Gtk::Label>(entry.content);
  content->set_name(name + ".content");
  content->set_line_wrap(true);
  content->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // The content shows at most ten wrapped lines, then it is ellipsized.
  content->set_lines(10);
  content->set_ellipsize(Pango::ELLIPSIZE_END);
  content->set_xalign(0);
  content->set_yalign(0);
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->add(*content);
  card->pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
  return *card;
}

// The library is read again when the settings close, so a prompt made there can be used.
Task<void> UsePromptPage::openSettings() {
  auto alive = lifetime();
  // If the page is not yet inside a window, nothing opens.
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (!window) co_return;
  auto settings = runAISettingsDialog(*window, AISettingsEntry::prompts);
  co_await settings;
  // The page may have been destroyed while the settings were open.
  if (!alive) co_return;
  auto reload = state_.loadPrompts();
  co_await reload;
}

PromptSheet::PromptSheet(Gtk::Window& parent, std::function<void(const std::string&)> onChosen)
    : ModalDialog("", sheetSize(parent).width, sheetSize(parent).height) {
  set_name("prompt_sheet.window");
  get_style_context()->add_class("prompt-sheet-window");
  set_transient_for(parent);
  set_decorated(false);
  set_position(Gtk::WIN_POS_NONE);
  ui::closeOnOutsideClick(*this);
  SheetSize size = sheetSize(parent);
  int x = 0, y = 0, parentHeight = 0, parentWidth = 0;
  parent.get_position(x, y);
  parent.get_size(parentWidth, parentHeight);
  // Aligns the sheet's bottom with the parent's. A parent at y 100 and 900 high, with a 600-high
  // sheet, gives y 400. A parent shorter than the sheet puts both tops together.
  move(x, y + std::max(0, parentHeight - size.height));
  // Three gaps: the grid's two borders and one column spacing. A 480-wide sheet gives (480 - 48) /
  // 2 = 216.
  int cardWidth = (size.width - 3 * kGap) / 2;
  // Managed, so the dialog's content box owns it. The close callback ends the dialog with the OK
  // response.
  page_ = Gtk::make_managed<UsePromptPage>(std::move(onChosen), [this] { close(Gtk::RESPONSE_OK); }, cardWidth);
  content().pack_start(*page_, Gtk::PACK_EXPAND_WIDGET);
  page_->show_all();
}

namespace {

Task<void> runPromptSheet(Gtk::Window& parent, std::function<void(const std::string&)> onChosen) {
  // The unique_ptr keeps the sheet alive until showAndWait ends, then destroys it.
  auto sheet = std::make_unique<PromptSheet>(parent, std::move(onChosen));
  auto wait = sheet->showAndWait();
  co_await wait;
}

}  // namespace

void showPromptSheet(Gtk::Window& parent, std::function<void(const std::string&)> onChosen) {
  spawn(runPromptSheet(parent, std::move(onChosen)));
}

}  // namespace corvelo
