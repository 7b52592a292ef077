/*
 * Shows a Diagnostic in a dialog with two views: a confirmation whose button starts the run, then
 * the diagnosis view with a progress line, one row per step, the summary and a restart button. The
 * Diagnostic gets showState as its change callback, so every change redraws the whole view from
 * state(), and this class keeps no progress of its own. Widgets are built once in the constructor;
 * after that only their visibility, texts and style classes change.
 */
#include "lib/screens/toolbox/diagnostics/diagnostic_dialog.h"

#include "lib/ui/control_names.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

// Prefix of every translation key used here: text("title") looks up
// "network_acceleration.diagnostic.title".
constexpr const char* kTexts = "network_acceleration.diagnostic.";

std::string text(const std::string& key) {
  return tr(std::string(kTexts) + key);
}

// Row titles in the order of Diagnostic::StepIndex, from kNetwork at 0 to kSystemPermission at 3;
// buildRow picks one by the step's index.
constexpr const char* kRowTitles[Diagnostic::kSteps] = {
    "items.network", "items.service", "items.current_server", "items.system_permission"};

}  // namespace

DiagnosticDialog::DiagnosticDialog(Diagnostic::Services services)
    : ToolDialog({"diagnostic", text("title"), "security-high-symbolic", "green", 720, 640}),
      diagnostic_(std::move(services), [this] { showState(); }) {
  buildConfirmation();
  buildDiagnosis();
  views_.add(confirmation_, "confirmation");
  views_.add(diagnosisScroller_, "diagnosis");
  body().pack_start(views_, Gtk::PACK_EXPAND_WIDGET);
  // show_all makes every widget visible, so the widgets whose visibility follows the state go to
  // keepVisibility, and the showState call below sets them from the current state.
  body().show_all();
  keepVisibility({&progressLine_, &progressBar_, &complete_, &summary_, &restart_});
  for (Row& row : rows_) keepVisibility({&row.box, &row.working, &row.result});
  // Draws the state the Diagnostic holds now; a state that has not started shows the confirmation
  // view.
  showState();
}

void DiagnosticDialog::buildConfirmation() {
  confirmation_.set_valign(Gtk::ALIGN_CENTER);
  confirmation_.pack_start(toneIcon("dialog-information-symbolic", "blue", 64), Gtk::PACK_SHRINK);
  confirmationTitle_.set_text(text("confirmation_title"));
  confirmationTitle_.get_style_context()->add_class("toolbox-dialog-title");
  confirmationMessage_.set_text(text("confirmation_message"));
  confirmationMessage_.set_line_wrap(true);
  confirmationMessage_.set_justify(Gtk::JUSTIFY_CENTER);
  confirmationMessage_.set_max_width_chars(60);
  start_.set_label(text("start_diagnostic"));
  ui::nameControl(start_, "diagnostic.start", text("start_diagnostic"));
  start_.get_style_context()->add_class("suggested-action");
  start_.set_halign(Gtk::ALIGN_CENTER);
  // When state().started is set, showState switches to the diagnosis view.
  start_.signal_clicked().connect([this] { diagnostic_.start(); });
  confirmation_.pack_start(confirmationTitle_, Gtk::PACK_SHRINK);
  confirmation_.pack_start(confirmationMessage_, Gtk::PACK_SHRINK);
  confirmation_.pack_start(start_, Gtk::PACK_SHRINK, 8);
}

void DiagnosticDialog::buildDiagnosis() {
  progressLine_.set_name("diagnostic.progress");
  progressLine_.set_xalign(0);
  progressLine_.get_style_context()->add_class("toolbox-strong");
  progressBar_.set_name("diagnostic.progress_bar");
  progressBar_.get_style_context()->add_class("toolbox-progress-green");
  complete_.set_name("diagnostic.complete");
  complete_.set_xalign(0);
  complete_.get_style_context()->add_class("toolbox-strong");
  diagnosis_.pack_start(progressLine_, Gtk::PACK_SHRINK);
  diagnosis_.pack_start(progressBar_, Gtk::PACK_SHRINK);
  diagnosis_.pack_start(complete_, Gtk::PACK_SHRINK);
  // Rows are packed in step order between the completion line and the summary, so they appear top
  // to bottom as the run reaches them.
  for (int i = 0; i < Diagnostic::kSteps; ++i) {
    buildRow(rows_[i], i);
    diagnosis_.pack_start(rows_[i].box, Gtk::PACK_SHRINK);
  }
  summary_.set_name("diagnostic.summary");
  summary_.set_line_wrap(true);
  restart_.set_label(text("restart_diagnostic"));
  ui::nameControl(restart_, "diagnostic.restart", text("restart_diagnostic"));
  restart_.set_halign(Gtk::ALIGN_CENTER);
  // Restart calls the same start() as the confirmation, which the Diagnostic ignores during a run;
  // showState shows the button only once a run is done.
  restart_.signal_clicked().connect([this] { diagnostic_.start(); });
  diagnosis_.pack_start(summary_, Gtk::PACK_SHRINK, 8);
  diagnosis_.pack_start(restart_, Gtk::PACK_SHRINK);
  diagnosisScroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  diagnosisScroller_.add(diagnosis_);
}

void DiagnosticDialog::buildRow(Row& row, int index) {
  // Names follow the step index: index 2 gives "diagnostic.row.2", with ".working", ".result" and
  // ".message" appended for its parts.
  std::string name = "diagnostic.row." + std::to_string(index);
  std::string title = text(kRowTitles[index]);
  row.box.set_name(name);
  row.box.get_style_context()->add_class("toolbox-row");
  row.workingTitle.set_text(title);
  row.workingText.set_text(text("diagnosing"));
  row.workingText.get_style_context()->add_class("dim-label");
  row.working.set_name(name + ".working");
  row.working.pack_start(row.workingTitle, Gtk::PACK_SHRINK);
  row.working.pack_start(row.spinner, Gtk::PACK_SHRINK);
  row.working.pack_start(row.workingText, Gtk::PACK_SHRINK);
  row.resultTitle.set_text(title);
  row.resultHead.pack_start(row.mark, Gtk::PACK_SHRINK);
  row.resultHead.pack_start(row.resultTitle, Gtk::PACK_SHRINK);
  row.result.set_label_widget(row.resultHead);
  ui::nameControl(row.result, name + ".result", title);
  row.message.set_name(name + ".message");
  row.message.set_xalign(0);
  row.message.set_line_wrap(true);
  // The message can be selected so its details can be copied, and the margin indents it under the
  // mark and title.
  row.message.set_selectable(true);
  row.message.set_margin_start(28);
  row.result.add(row.message);
  row.box.pack_start(row.working, Gtk::PACK_SHRINK);
  row.box.pack_start(row.result, Gtk::PACK_SHRINK);
}

void DiagnosticDialog::showRow(Row& row, int index) {
  const Diagnostic::Step& step = diagnostic_.state().steps[index];
  // A hidden row is still updated below, so its contents are current when the run reaches it.
  row.box.set_visible(diagnostic_.rowShown(index));
  // Only one of the working line and the result is visible, and the spinner runs only while the
  // working line shows.
  bool working = diagnostic_.rowWorking(index);
  row.working.set_visible(working);
  row.result.set_visible(!working);
  if (working) {
    row.spinner.start();
  } else {
    row.spinner.stop();
  }
  row.mark.set_from_icon_name(step.passed ? "emblem-ok-symbolic" : "dialog-error-symbolic",
                              Gtk::ICON_SIZE_BUTTON);
  auto style = row.mark.get_style_context();
  // The opposite tone is removed before the current one is added. A row that failed in one run and
  // passes in the next ends with tone-green alone.
  style->remove_class(step.passed ? "tone-red" : "tone-green");
  style->add_class(step.passed ? "tone-green" : "tone-red");
  // An empty step message shows the translated no_details text rather than an empty expander.
  row.message.set_text(step.message.empty() ? text("no_details") : step.message);
}

void DiagnosticDialog::showState() {
  const Diagnostic::State& s = diagnostic_.state();
  views_.set_visible_child(s.started ? static_cast<Gtk::Widget&>(diagnosisScroller_)
                                     : confirmation_);
  // currentStep is -1 before the first step, and the clamp treats it as 0. With 4 steps that shows
  // "1 of 4" and a 0.25 bar; step 2 shows "3 of 4" and 0.75.
  int shownStep = std::max(s.currentStep, 0);
  progressLine_.set_visible(s.running);
  progressBar_.set_visible(s.running);
  progressLine_.set_text(text("in_progress") + " (" + std::to_string(shownStep + 1) + " " +
                         text("of_total_steps") + " " + std::to_string(Diagnostic::kSteps) + ")");
  progressBar_.set_fraction(double(shownStep + 1) / Diagnostic::kSteps);
  complete_.set_text(text("complete"));
  complete_.set_visible(s.done);
  for (int i = 0; i < Diagnostic::kSteps; ++i) showRow(rows_[i], i);
  // The summary is recomputed on every change but shown only when done, so its wording matches the
  // finished run.
  bool passed = diagnostic_.allPassed();
  summary_.set_text(text(passed ? "all_tests_passed" : "problems_detected"));
  auto style = summary_.get_style_context();
  style->remove_class(passed ? "toolbox-summary-bad" : "toolbox-summary-good");
  style->add_class(passed ? "toolbox-summary-good" : "toolbox-summary-bad");
  summary_.set_visible(s.done);
  restart_.set_visible(s.done);
}

}  // namespace corvelo
