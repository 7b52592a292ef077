#pragma once

#include <gtkmm.h>

#include <array>

#include "lib/screens/toolbox/diagnostics/diagnostic.h"
#include "lib/screens/toolbox/tool_dialog.h"

namespace corvelo {

// The connection diagnosis ("diagnostic"): the confirmation, then the progress line, one row
// per step reached (a spinner while it works, then its mark and its details to expand), the
// summary and the restart button. Closing the dialog ends the run.
class DiagnosticDialog : public ToolDialog {
 public:
  explicit DiagnosticDialog(Diagnostic::Services services);

  Diagnostic& diagnostic() { return diagnostic_; }

 private:
  // A step's row: the working line (title, spinner, text) or the result to expand (mark
  // and title over the message).
  struct Row {
    Gtk::Box box{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box working{Gtk::ORIENTATION_HORIZONTAL, 8}, resultHead{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Label workingTitle, workingText, resultTitle, message;
    Gtk::Spinner spinner;
    Gtk::Expander result;
    Gtk::Image mark;
  };

  void buildConfirmation();
  void buildDiagnosis();
  void buildRow(Row& row, int index);
  void showState();
  void showRow(Row& row, int index);

  Diagnostic diagnostic_;
  // The confirmation view and the diagnosis view.
  Gtk::Stack views_;
  Gtk::Box confirmation_{Gtk::ORIENTATION_VERTICAL, 12}, diagnosis_{Gtk::ORIENTATION_VERTICAL, 10};
  Gtk::Label confirmationTitle_, confirmationMessage_;
  Gtk::Button start_;
  Gtk::ScrolledWindow diagnosisScroller_;
  Gtk::Label progressLine_, complete_, summary_;
  Gtk::ProgressBar progressBar_;
  std::array<Row, Diagnostic::kSteps> rows_;
  Gtk::Button restart_;
};

}  // namespace corvelo
