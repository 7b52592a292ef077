#pragma once

#include <gtkmm.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/core/async/timer.h"
#include "lib/screens/toolbox/port_scanner/port_scanner.h"
#include "lib/screens/toolbox/tool_dialog.h"

namespace corvelo {

// The port scanner ("port_scanner"): the form, the running scan with its progress and stop
// button, and the result with the open ports. Closing the dialog ends a running scan.
class PortScannerDialog : public ToolDialog {
 public:
  PortScannerDialog(std::shared_ptr<LatencyProbe> probe, HostResolver resolver,
                    std::function<void(const std::string& event)> logEvent);
  ~PortScannerDialog() override;

  PortScanner& scanner() { return scanner_; }

 private:
  // The list of open ports of one view; rebuilt only when the ports change. What it shows
  // is kept whole: two scans may find as many ports, and not the same ones.
  struct PortList {
    Gtk::Box box{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Label empty;
    Gtk::ScrolledWindow scroller;
    Gtk::ListBox rows;
    std::vector<int> shownPorts;
    std::map<int, std::vector<std::string>> shownAnswers;
  };

  void buildForm();
  void buildScanning();
  void buildResult();
  void buildList(PortList& list, const std::string& name);
  void showList(PortList& list, bool scanning);
  void showRangeMode();
  void start();
  void showState();
  std::string statusText() const;

  PortScanner scanner_;
  Gtk::Stack views_;
  // The form: the host, the range switch with its hint, the port fields, the fault line.
  Gtk::Box form_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Box rangeRow_{Gtk::ORIENTATION_HORIZONTAL, 6}, ports_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Box startColumn_{Gtk::ORIENTATION_VERTICAL, 4}, endColumn_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Label hostLabel_, startLabel_, endLabel_, error_;
  Gtk::Entry host_, startPort_, endPort_;
  Gtk::CheckButton rangeMode_;
  Gtk::Image rangeInfo_;
  Gtk::Button startScan_;
  // The running scan.
  Gtk::Box scanning_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label scanningHost_, scanningStatus_, openCount_;
  Gtk::ProgressBar progress_;
  Gtk::Button stop_;
  PortList scanningList_;
  // The result.
  Gtk::Box result_{Gtk::ORIENTATION_VERTICAL, 8}, resultButtons_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label resultHost_, resultStatus_;
  PortList resultList_;
  Gtk::Button scanAgain_, finish_;
  Timer pulse_;
  sigc::connection hostEdited_;
};

}  // namespace corvelo
