#pragma once

#include <gtkmm.h>

#include <map>
#include <string>

#include "lib/screens/server_selection/server_selection.h"
#include "lib/ui/icon_button.h"
#include "lib/ui/page_view.h"

namespace corvelo {

// The server picker: a top bar with the back arrow, the three sections of server rows with
// their flags and latencies, and the footer with the refresh button.
class ServerSelectionView : public ui::PageView {
 public:
  ServerSelectionView(std::string selectedId, ServerSelection::Done done,
                      std::shared_ptr<LatencyProbe> probe = gioLatencyProbe());
  ~ServerSelectionView() override;

  void applyTexts() override;
  // No answer reaches the caller any more (the picker is on its way out).
  void hideAnswers() { done_ = nullptr; }

  ServerSelection& selection() { return selection_; }

 private:
  struct Row {
    Gtk::Button* button;
    Gtk::Image* check;
    Gtk::Label* latency;
  };
  struct Section {
    const char* name;
    const char* titleKey;
    const char* iconName;
    const char* iconClass;
    Gtk::Label* title;
    Gtk::Box* list;
  };

  void build();
  void answer(std::optional<ServerSelection::ServerRecordMap> record);
  void rebuildLists();
  Gtk::Widget* makeRow(const ServerSelection::ServerRecordMap& record);
  void refresh();

  ServerSelection::Done done_;
  ServerSelection selection_;
  Gtk::Box topBar_{Gtk::ORIENTATION_HORIZONTAL, 8};
  ui::IconButton back_{"go-previous-symbolic"};
  Gtk::Label title_;
  Gtk::Stack content_;
  Gtk::Spinner loading_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 12};
  std::vector<Section> sections_;
  std::map<std::string, Row> rows_;
  Gtk::Box footer_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label footerText_;
  ui::IconButton refresh_{"view-refresh-symbolic"};
  Gtk::Spinner testing_;
  bool listsBuilt_ = false;
};

}  // namespace corvelo
