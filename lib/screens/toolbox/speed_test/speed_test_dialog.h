#pragma once

#include <gtkmm.h>

#include "lib/screens/toolbox/speed_test/speed_test.h"
#include "lib/screens/toolbox/tool_dialog.h"

namespace corvelo {

// The speed test ("speed_test"): the URL field, the start button, one progress item per
// route with its rate and stop button, the status line, the error box and the results with
// the comparison. Closing the dialog cancels both downloads.
class SpeedTestDialog : public ToolDialog {
 public:
  SpeedTestDialog(bool proxyRunning, SpeedTest::Services services);

  SpeedTest& speedTest() { return test_; }
  Gtk::Entry& urlField() { return url_; }

 private:
  // A route's progress: icon, label, rate and stop button over the bar and its percent.
  struct ProgressItem {
    Gtk::Box box{Gtk::ORIENTATION_VERTICAL, 4};
    Gtk::Box head{Gtk::ORIENTATION_HORIZONTAL, 8}, barRow{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Image icon;
    Gtk::Label label, rate, percent;
    Gtk::Button stop;
    Gtk::ProgressBar bar;
  };
  // A route's final rate in the results.
  struct RateRow {
    Gtk::Box box{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Image icon;
    Gtk::Label label, rate;
  };

  Task<void> loadSettings();
  void build();
  void buildItem(ProgressItem& item, const std::string& name, const std::string& tone);
  void buildRate(RateRow& row, const std::string& name, const char* iconName,
                 const std::string& tone);
  void showState();
  void showItem(ProgressItem& item, const SpeedTest::RouteState& route, bool shown);

  SpeedTest test_;
  Gtk::Label badge_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 10};
  // The form.
  Gtk::Label description_, urlLabel_;
  Gtk::Entry url_;
  Gtk::Button start_;
  // While a test runs.
  Gtk::Box progress_{Gtk::ORIENTATION_VERTICAL, 10};
  ProgressItem direct_, proxy_;
  Gtk::Label status_;
  Gtk::Box errorBox_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label error_;
  // The results.
  Gtk::Box results_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label resultsTitle_;
  RateRow directRate_, proxyRate_;
  Gtk::Box comparison_{Gtk::ORIENTATION_HORIZONTAL, 10},
      comparisonTexts_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Image trend_;
  Gtk::Label verdict_, detail_, recommendation_;
  Lifetime lifetime_;
};

}  // namespace corvelo
