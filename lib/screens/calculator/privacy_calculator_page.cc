/*
 * Builds the calculator page: a title bar whose menu picks how many calculator cards to show, over
 * a column of card rows. The page state keeps the count. Each menu item calls its chooseCount. The
 * callback handed to setUp rebuilds and shows the rows whenever the count moves, both after the
 * stored count is read and after each choice.
 */
#include "lib/screens/calculator/privacy_calculator_page.h"

#include <string>

#include "lib/screens/calculator/calculator_widget.h"
#include "lib/ui/container_children.h"
#include "lib/ui/control_names.h"
#include "lib/ui/tooltip.h"
#include "lib/utils/app_translations.h"

namespace corvelo {

PrivacyCalculatorPage::PrivacyCalculatorPage() : PageView("calculator-page", "calculator") {
  title_.get_style_context()->add_class("calculator-title");
  title_.set_xalign(0);
  title_.set_name("calculator.title");
  titleBar_.get_style_context()->add_class("calculator-title-bar");
  titleBar_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  countButton_.set_image_from_icon_name("view-grid-symbolic", Gtk::ICON_SIZE_BUTTON);
  countButton_.set_relief(Gtk::RELIEF_NONE);
  // Item i of countItems_ stands for count i + 1, and applyTexts relies on that order when it
  // labels them.
  for (int count = 1; count <= 4; ++count) {
    auto* item = Gtk::make_managed<Gtk::MenuItem>();
    item->set_name("calculator.count." + std::to_string(count));
    item->signal_activate().connect([this, count] { state_.chooseCount(count); });
    countMenu_.append(*item);
    countItems_.push_back(item);
  }
  applyTexts();
  countMenu_.show_all();
  countButton_.set_popup(countMenu_);
  titleBar_.pack_end(countButton_, Gtk::PACK_SHRINK);
  pack_start(titleBar_, Gtk::PACK_SHRINK);

  cards_.set_homogeneous(true);
  cards_.get_style_context()->add_class("calculator-cards");
  pack_start(cards_, Gtk::PACK_EXPAND_WIDGET);
  // Built first from the state's starting count, then again once setUp's read of the stored count
  // calls back.
  buildCalculatorLayout();
  show_all();
  state_.setUp([this] {
    buildCalculatorLayout();
    cards_.show_all();
  });
}

void PrivacyCalculatorPage::applyTexts() {
  title_.set_text(tr("calculator.title"));
  ui::nameControl(countButton_, "calculator.count_menu", tr("calculator.count_tooltip"));
  ui::setIconTooltip(countButton_, tr("calculator.count_tooltip"));
  for (size_t i = 0; i < countItems_.size(); ++i)
    countItems_[i]->set_label(
        fillPlaceholders(tr("calculator.show_count"), {{"count", std::to_string(i + 1)}}));
}

void PrivacyCalculatorPage::buildCalculatorLayout() {
  ui::deleteChildren(cards_);
  int index = 0;
  // Cards are numbered across rows: a count of 3 gives rows {2, 1}, so card0 and card1 sit in the
  // first row and card2 in the second.
  for (int inRow : PrivacyCalculatorPageState::rowsFor(state_.calculatorCount())) {
    auto* row = new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12);
    row->set_homogeneous(true);
    for (int i = 0; i < inRow; ++i, ++index)
      row->pack_start(*Gtk::make_managed<CalculatorWidget>("calculator.card" + std::to_string(index)));
    cards_.pack_start(*row, Gtk::PACK_EXPAND_WIDGET);
  }
}

}  // namespace corvelo
