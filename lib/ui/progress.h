#pragma once
// Progress for long work. ProgressIndicator is a spinner shown only while work runs;
// ProgressRow is a line of text, a bar (a fraction, or pulsing while the amount is not known)
// and a stop button:
//
//   ui::ProgressIndicator loading_{24};  loading_.setRunning(true);  ...  loading_.setRunning(false);
//   ui::ProgressRow shred_{"shredder.progress"};
//   shred_.setStopText(tr(common.actions.cancel));
//   shred_.signalStop().connect([this] { cancel_.cancel(); });
//   shred_.setProgress(done / double(total), tr(shredder.working));

#include <gtkmm.h>

#include <optional>
#include <string>

namespace corvelo::ui {

class ProgressIndicator : public Gtk::Spinner {
 public:
  explicit ProgressIndicator(int size = 24);
  void setRunning(bool running);
  bool running() const { return get_visible(); }
};

class ProgressRow : public Gtk::Box {
 public:
  // The row is named "<name>", its bar "<name>.bar" and its stop button "<name>.stop".
  explicit ProgressRow(const std::string& name);

  // fraction from 0 to 1, or none to pulse.
  void setProgress(std::optional<double> fraction, const std::string& text);
  void setStopText(const std::string& text);
  void setStoppable(bool stoppable) { stop_.set_visible(stoppable); }

  sigc::signal<void()>& signalStop() { return stop_signal_; }
  double fraction() const { return bar_.get_fraction(); }
  std::string text() const { return label_.get_text(); }

 private:
  Gtk::Label label_;
  Gtk::ProgressBar bar_;
  Gtk::Button stop_;
  sigc::signal<void()> stop_signal_;
};

}  // namespace corvelo::ui
