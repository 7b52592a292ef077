#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/core/async/cancel_token.h"
#include "lib/core/async/task.h"
#include "lib/screens/toolbox/page_header.h"
#include "lib/screens/toolbox/toolbox_services.h"
#include "lib/ui/modal_dialog.h"
#include "lib/ui/page_view.h"

namespace corvelo {

// The toolbox of the acceleration page ("toolbox"): a header and a grid of tool cards, three
// to a row; each card opens its tool in a modal dialog. The page keeps no state of its own.
class ToolboxPageView : public ui::PageView {
 public:
  explicit ToolboxPageView(ToolboxServices services = ToolboxServices::production());
  ~ToolboxPageView() override;

  void applyTexts() override;

  // The tool dialog shown now (not the loading dialogs), for the view tests.
  ui::ModalDialog* openDialog() const { return openDialog_; }

 private:
  struct Card {
    std::string id;  // the key under "tools." and the card's name "toolbox.card.<id>"
    std::string iconName;
    std::string tone;
    std::function<Task<void>()> open;
    Gtk::Button* button = nullptr;
    Gtk::Label* title = nullptr;
    Gtk::Label* description = nullptr;
  };

  void build();
  Gtk::Button& makeCard(Card& card);
  Task<void> show(std::unique_ptr<ui::ModalDialog> dialog);
  Task<void> showConnectionDiagnostic();
  Task<void> showFaq();
  Task<void> showNetworkSpeedTest();
  Task<void> showIpLookup();
  Task<void> showDnsQuery();
  Task<void> showPortScanner();

  ToolboxServices services_;
  std::vector<Card> cards_;
  PageHeader header_{"toolbox"};
  Gtk::ScrolledWindow scroller_;
  Gtk::Grid grid_;
  ui::ModalDialog* openDialog_ = nullptr;
  // Fired when the page goes: the lookups under way stop.
  CancelToken closing_;
};

}  // namespace corvelo
