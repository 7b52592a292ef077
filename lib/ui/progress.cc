/*
 * Builds the spinner and the labelled progress bar row, with the row forwarding its button's
 * clicks as its own stop signal.
 */
#include "lib/ui/progress.h"

#include <algorithm>

#include "lib/ui/control_names.h"

namespace corvelo::ui {

ProgressIndicator::ProgressIndicator(int size) {
  set_size_request(size, size);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  // Keeps a parent's show_all from revealing an idle spinner; only setRunning changes its
  // visibility.
  set_no_show_all(true);
  setRunning(false);
}

void ProgressIndicator::setRunning(bool running) {
  if (running)
    start();
  else
    stop();
  // The visibility doubles as the running state that running() reports.
  set_visible(running);
}

ProgressRow::ProgressRow(const std::string& name) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12) {
  set_name(name);
  get_style_context()->add_class("progress-row");
  label_.set_xalign(0);
  label_.set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
  bar_.set_valign(Gtk::ALIGN_CENTER);
  bar_.set_hexpand(true);
  bar_.set_name(name + ".bar");
  stop_.set_name(name + ".stop");
  // Re-emitting through stop_signal_ lets callers connect to the row without reaching its button.
  stop_.signal_clicked().connect([this] { stop_signal_.emit(); });
  pack_start(label_, Gtk::PACK_SHRINK);
  pack_start(bar_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(stop_, Gtk::PACK_SHRINK);
}

void ProgressRow::setProgress(std::optional<double> fraction, const std::string& text) {
  label_.set_text(text);
  setAccessibleName(bar_, text);
  // Out-of-range values are pinned: 1.3 shows as 1.0 and -0.2 as 0.0. Without a fraction, each
  // call moves the pulsing bar one step, so the caller sets the pace.
  if (fraction)
    bar_.set_fraction(std::clamp(*fraction, 0.0, 1.0));
  else
    bar_.pulse();
}

void ProgressRow::setStopText(const std::string& text) {
  stop_.set_label(text);
  setAccessibleName(stop_, text);
}

}  // namespace corvelo::ui
