/*
 * Builds the converter page: a title bar with a refresh button, an error line, and a stack that
 * shows either the scrolled rows or a spinner. Each row's widgets pass edits, currency choices and
 * swaps to state_, which calls back through its redraw hook. redraw then copies symbols, selected
 * codes and results from state_.pairs() into the widgets. The showing_ flag brackets every write
 * the page makes to its own fields, so the amount handler ignores those writes instead of treating
 * them as user edits.
 */
#include "lib/screens/currency_conversion/currency_conversion_page.h"

#include "lib/ui/control_names.h"
#include "lib/ui/snackbar.h"
#include "lib/ui/tooltip.h"
#include "lib/utils/app_translations.h"

namespace corvelo {

// state_ is the first member, so it is built before the widgets; its constructor only fills the
// pairs, so the redraw hook cannot run before the widgets below exist.
CurrencyConversionPage::CurrencyConversionPage()
    : PageView("currency-page", "currency"),
      state_({.redraw = [this] { redraw(); },
              .error = [](const std::string& title, const std::string& text) {
                ui::showSnackbar({ui::SnackbarKind::error, title, text});
              }}) {
  title_.get_style_context()->add_class("currency-title");
  title_.set_xalign(0);
  titleBar_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  refresh_.setName("currency.refresh");
  refresh_.signal_clicked().connect([this] { state_.refresh(); });
  titleBar_.pack_end(refresh_, Gtk::PACK_SHRINK);
  pack_start(titleBar_, Gtk::PACK_SHRINK);

  error_.get_style_context()->add_class("currency-error");
  error_.set_name("currency.error");
  error_.set_line_wrap(true);
  error_.set_xalign(0);
  pack_start(error_, Gtk::PACK_SHRINK);

  // One row view per state pair; the index given to buildRow ties that row's signals to the pair
  // at the same index in state_.
  for (size_t i = 0; i < rowViews_.size(); ++i) buildRow(i);
  scroll_.add(rows_);
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  // The spinner always runs, but it is seen only while redraw shows the converting child of the
  // stack.
  spinner_.setRunning(true);
  stack_.add(scroll_, "rows");
  stack_.add(spinner_, "converting");
  pack_start(stack_, Gtk::PACK_EXPAND_WIDGET);
  applyTexts();
  show_all();
  // The first redraw shows the default currency pairs with empty results.
  redraw();
}

void CurrencyConversionPage::buildRow(size_t index) {
  RowView& view = rowViews_[index];
  std::string name = "currency.row" + std::to_string(index);
  std::vector<ui::Dropdown::Item> codes;
  for (const Currency& currency : CurrencyConversionPageState::currencies())
    codes.push_back({currency.code, currency.code});
  // Builds one half of a row from a symbol prefix, an entry and a selector; the boxes are managed,
  // so they belong to whatever container they are packed into.
  auto side = [](Gtk::Label& prefix, Gtk::Entry& field, ui::Dropdown& selector) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    auto* fieldBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    fieldBox->pack_start(prefix, Gtk::PACK_SHRINK);
    fieldBox->pack_start(field, Gtk::PACK_EXPAND_WIDGET);
    // Seven tenths for the field, three for the selector.
    auto* grid = Gtk::make_managed<Gtk::Grid>();
    grid->set_column_homogeneous(true);
    grid->set_column_spacing(4);
    grid->attach(*fieldBox, 0, 0, 7, 1);
    grid->attach(selector, 7, 0, 3, 1);
    box->pack_start(*grid, Gtk::PACK_EXPAND_WIDGET);
    return box;
  };
  view.from.setItems(codes);
  view.to.setItems(codes);
  view.amount.set_input_purpose(Gtk::INPUT_PURPOSE_NUMBER);
  view.result.set_editable(false);
  view.result.get_style_context()->add_class("currency-result");
  view.amount.set_name(name + ".amount");
  view.result.set_name(name + ".result");
  view.from.set_name(name + ".from");
  view.to.set_name(name + ".to");
  view.swap.setName(name + ".swap");
  // Left half, swap, right half; the two halves share the width equally.
  auto* left = side(view.amountPrefix, view.amount, view.from);
  auto* right = side(view.resultPrefix, view.result, view.to);
  auto* halves = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  halves->pack_start(*left, Gtk::PACK_EXPAND_WIDGET);
  halves->pack_start(view.swap, Gtk::PACK_SHRINK);
  halves->pack_start(*right, Gtk::PACK_EXPAND_WIDGET);
  // The size group makes both halves request the same width, so equal expansion still splits the
  // row evenly when one half's natural width is larger.
  auto sizes = Gtk::SizeGroup::create(Gtk::SIZE_GROUP_HORIZONTAL);
  sizes->add_widget(*left);
  sizes->add_widget(*right);
  view.box.pack_start(*halves, Gtk::PACK_EXPAND_WIDGET);
  view.box.get_style_context()->add_class("currency-card");
  rows_.pack_start(view.box, Gtk::PACK_SHRINK);

  view.amount.signal_changed().connect([this, index] {
    // Writes made by redraw or by the lines below set showing_, so they are not handled as edits.
    if (showing_) return;
    RowView& row = rowViews_[index];
    const std::string text = row.amount.get_text();
    const auto edit =
        CurrencyConversionPageState::filterAmount(text, CurrencyConversionPageState::decimalMark());
    // A refused edit leaves the amount as it was before it.
    const std::string kept = edit.refused ? state_.pairs()[index].amountField : edit.kept;
    // With '.' as the mark, typing 12.34567 keeps 12.3456 and writes it back; typing 1,000 is
    // refused and the entry goes back to the row's previous amount.
    if (kept != text) {
      showing_ = true;
      row.amount.set_text(kept);
      // Moves the cursor to the end of the rewritten text.
      row.amount.set_position(-1);
      showing_ = false;
    }
    // A refused edit leaves the state's amount untouched and only shows how to write an amount; a
    // kept edit restarts the page's debounce.
    if (edit.refused)
      state_.refuseAmount();
    else
      state_.onFromValueChanged(index, kept);
  });
  view.from.signalSelected().connect([this, index](const std::string& code) { state_.chooseFrom(index, code); });
  view.to.signalSelected().connect([this, index](const std::string& code) { state_.chooseTo(index, code); });
  view.swap.signal_clicked().connect([this, index] { state_.swapCurrencies(index); });
}

// Rewrites every translated text and gives each amount and result entry the same text as its
// placeholder and its accessible name.
void CurrencyConversionPage::applyTexts() {
  title_.set_text(tr("currency_conversion.title"));
  refresh_.setTooltipText(tr("currency_conversion.refresh"));
  for (size_t i = 0; i < rowViews_.size(); ++i) {
    RowView& view = rowViews_[i];
    view.amount.set_placeholder_text(tr("currency_conversion.amount"));
    ui::setAccessibleName(view.amount, tr("currency_conversion.amount"));
    view.result.set_placeholder_text(tr("currency_conversion.result"));
    ui::setAccessibleName(view.result, tr("currency_conversion.result"));
    view.swap.setTooltipText(tr("currency_conversion.swap"));
  }
}

void CurrencyConversionPage::redraw() {
  error_.set_text(state_.errorText());
  error_.set_visible(!state_.errorText().empty());
  // While a conversion is marked running, the spinner replaces all the rows at once.
  stack_.set_visible_child(state_.isConverting() ? static_cast<Gtk::Widget&>(spinner_) : scroll_);
  // Setting the entries and selectors below must not reach the amount handler as an edit.
  showing_ = true;
  for (size_t i = 0; i < rowViews_.size(); ++i) {
    const CurrencyPair& pair = state_.pairs()[i];
    RowView& view = rowViews_[i];
    view.amountPrefix.set_text(pair.fromCurrency.symbol);
    view.resultPrefix.set_text(pair.toCurrency.symbol);
    view.from.select(pair.fromCurrency.code);
    view.to.select(pair.toCurrency.code);
    // Only the result entry is written here; the amount entry keeps what the user typed.
    if (view.result.get_text() != pair.resultField) view.result.set_text(pair.resultField);
  }
  showing_ = false;
}

}  // namespace corvelo
