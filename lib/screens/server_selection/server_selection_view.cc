/*
 * Builds the GTK widgets of the server picker over a ServerSelection model and redraws them
 * whenever the model reports a change. The constructor builds the fixed layout, wires onChanged to
 * refresh and starts loadServers. refresh switches between the spinner and the lists, builds the
 * rows once loading has ended, and afterwards only restyles them through rows_, which maps each
 * server id to its button, check mark and latency label. Clicks go to the model, whose answer
 * comes back through answer to the caller's Done.
 */
#include "lib/screens/server_selection/server_selection_view.h"

#include "lib/screens/acceleration/notice_snackbar.h"
#include "lib/ui/control_names.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

using Record = ServerSelection::ServerRecordMap;

// Grey, and any value not listed, falls through to "latency-none".
const char* toneClass(ServerSelection::LatencyLook::Tone tone) {
  using Tone = ServerSelection::LatencyLook::Tone;
  switch (tone) {
    case Tone::Green:
      return "latency-good";
    case Tone::Orange:
      return "latency-fair";
    case Tone::Red:
      return "latency-poor";
    case Tone::Grey:
      break;
  }
  return "latency-none";
}

// The flag in the colour emoji font, or the grey "?" box.
Gtk::Widget* makeFlag(const std::string& flagImg) {
  auto* flag = Gtk::make_managed<Gtk::Label>();
  flag->set_size_request(32, 24);
  std::string emoji = ServerSelection::flagEmoji(flagImg);
  if (emoji.empty()) {
    flag->set_text("?");
    flag->get_style_context()->add_class("server-flag-unknown");
  } else {
    // The emoji holds only regional indicator bytes, so it can go into the markup unescaped.
    flag->set_markup("<span font_family=\"Noto Color Emoji\">" + emoji + "</span>");
    flag->get_style_context()->add_class("server-flag");
  }
  return flag;
}

}  // namespace

ServerSelectionView::ServerSelectionView(std::string selectedId, ServerSelection::Done done,
                                         std::shared_ptr<LatencyProbe> probe)
    : PageView("server-selection-page", "server_selection"),
      done_(std::move(done)),
      selection_(std::move(selectedId), [this](std::optional<Record> r) { answer(std::move(r)); },
                 std::move(probe)) {
  // Widgets must exist before onChanged is set, because refresh reads the rows and section lists;
  // the first refresh comes after show_all so its visibility choices are not undone.
  build();
  selection_.onChanged = [this] { refresh(); };
  selection_.onNotice = showNoticeSnackbar;
  applyTexts();
  show_all();
  refresh();
  spawn(selection_.loadServers());
}

ServerSelectionView::~ServerSelectionView() {
  // Unset first, so that no later report from the selection reaches refresh on widgets being torn
  // down.
  selection_.onChanged = nullptr;
  selection_.onNotice = nullptr;
}

void ServerSelectionView::answer(std::optional<Record> record) {
  // Copied because calling it may destroy this view, and done_ with it.
  auto done = done_;
  if (done) done(std::move(record));
}

void ServerSelectionView::build() {
  back_.setName("server_selection.back");
  back_.signal_clicked().connect([this] { selection_.back(); });
  title_.set_hexpand(true);
  title_.get_style_context()->add_class("server-selection-title");
  topBar_.pack_start(back_, Gtk::PACK_SHRINK);
  topBar_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  // Keeps the title centred against the arrow.
  auto* balance = Gtk::make_managed<Gtk::Box>();
  balance->set_size_request(32, -1);
  topBar_.pack_start(*balance, Gtk::PACK_SHRINK);
  pack_start(topBar_, Gtk::PACK_SHRINK);

  loading_.set_name("server_selection.loading");
  loading_.set_size_request(32, 32);
  loading_.set_halign(Gtk::ALIGN_CENTER);
  loading_.set_valign(Gtk::ALIGN_CENTER);
  // Each entry gives the list box's name, its title's translation key, its icon and the icon's
  // style class; title and list are filled in by the loop below.
  sections_ = {
      {"server_selection.super", "serverselectionpage.Super_servers", "starred-symbolic",
       "server-section-super", nullptr, nullptr},
      {"server_selection.advanced", "serverselectionpage.Advanced_servers",
       "emblem-important-symbolic", "server-section-advanced", nullptr, nullptr},
      {"server_selection.standard", "serverselectionpage.Standard_servers",
       "network-workgroup-symbolic", "server-section-standard", nullptr, nullptr},
  };
  for (Section& section : sections_) {
    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(section.iconName, Gtk::ICON_SIZE_BUTTON);
    icon->get_style_context()->add_class(section.iconClass);
    section.title = Gtk::make_managed<Gtk::Label>();
    section.title->get_style_context()->add_class("server-section-title");
    header->pack_start(*icon, Gtk::PACK_SHRINK);
    header->pack_start(*section.title, Gtk::PACK_SHRINK);
    section.list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    section.list->set_name(section.name);
    section.list->get_style_context()->add_class("server-card");
    column_.pack_start(*header, Gtk::PACK_SHRINK);
    column_.pack_start(*section.list, Gtk::PACK_SHRINK);
  }
  column_.set_margin_start(16);
  column_.set_margin_end(16);
  scroller_.add(column_);
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // refresh switches pages by these names.
  content_.add(loading_, "loading");
  content_.add(scroller_, "lists");
  content_.set_vexpand(true);
  pack_start(content_, Gtk::PACK_EXPAND_WIDGET);

  footerText_.set_hexpand(true);
  footerText_.set_xalign(0);
  footerText_.get_style_context()->add_class("dim-label");
  refresh_.setName("server_selection.refresh");
  refresh_.signal_clicked().connect([this] { spawn(selection_.testLatency()); });
  testing_.set_name("server_selection.testing");
  // Stays hidden through show_all; refresh alone shows it while a test runs, in place of the
  // refresh button.
  testing_.set_no_show_all(true);
  footer_.set_margin_start(16);
  footer_.set_margin_end(16);
  footer_.pack_start(footerText_, Gtk::PACK_EXPAND_WIDGET);
  footer_.pack_start(refresh_, Gtk::PACK_SHRINK);
  footer_.pack_start(testing_, Gtk::PACK_SHRINK);
  pack_start(footer_, Gtk::PACK_SHRINK);
}

void ServerSelectionView::applyTexts() {
  title_.set_text(tr("serverselectionpage.Select_server"));
  back_.setTooltipText(tr("serverselectionpage.Back"));
  refresh_.setTooltipText(tr("serverselectionpage.Refresh_latency"));
  footerText_.set_text(tr("serverselectionpage.Latency_for_reference"));
  for (Section& section : sections_) section.title->set_text(tr(section.titleKey));
  // Rows are rebuilt only once they exist, so that the "No servers available" placeholders pick up
  // the new language; before that, refresh builds them.
  if (listsBuilt_) rebuildLists();
}

Gtk::Widget* ServerSelectionView::makeRow(const Record& record) {
  std::string id = ServerSelection::fieldOf(record, "id");
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_relief(Gtk::RELIEF_NONE);
  button->get_style_context()->add_class("server-row");
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  auto* name = Gtk::make_managed<Gtk::Label>(ServerSelection::fieldOf(record, "namecn"));
  name->set_xalign(0);
  name->set_hexpand(true);
  name->get_style_context()->add_class("server-name");
  auto* check = Gtk::make_managed<Gtk::Image>();
  check->set_from_icon_name("object-select-symbolic", Gtk::ICON_SIZE_BUTTON);
  check->get_style_context()->add_class("server-check");
  // Hidden through show_all; refresh shows it only on the selected row.
  check->set_no_show_all(true);
  auto* latency = Gtk::make_managed<Gtk::Label>();
  latency->set_size_request(64, -1);
  latency->set_xalign(1);
  box->pack_start(*makeFlag(ServerSelection::fieldOf(record, "flagImg")), Gtk::PACK_SHRINK);
  box->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
  box->pack_start(*check, Gtk::PACK_SHRINK);
  box->pack_start(*latency, Gtk::PACK_SHRINK);
  button->add(*box);
  ui::nameControl(*button, "server_selection.server." + id, ServerSelection::fieldOf(record, "namecn"));
  // The record is captured by value, so the click still has it after the lists are replaced.
  button->signal_clicked().connect([this, record] { selection_.choose(record); });
  // Keyed by id: a second record with the same id replaces the first entry, and only the later row
  // is restyled by refresh.
  rows_[id] = Row{button, check, latency};
  return button;
}

void ServerSelectionView::rebuildLists() {
  rows_.clear();
  const std::vector<Record>* lists[] = {&selection_.superServers(), &selection_.advancedServers(),
                                        &selection_.standardServers()};
  for (size_t i = 0; i < sections_.size(); ++i) {
    Gtk::Box& list = *sections_[i].list;
    // The old rows are deleted outright, which also takes them out of the box; rows_ was cleared
    // above, so it keeps no pointers to them.
    for (Gtk::Widget* child : list.get_children()) delete child;
    if (lists[i]->empty()) {
      auto* none = Gtk::make_managed<Gtk::Label>(tr("serverselectionpage.No_servers_available"));
      none->get_style_context()->add_class("dim-label");
      list.pack_start(*none, Gtk::PACK_SHRINK);
    }
    bool first = true;
    for (const Record& record : *lists[i]) {
      // A separator goes between rows, never before the first; an empty list gets only the
      // placeholder.
      if (!first) list.pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
      first = false;
      list.pack_start(*makeRow(record), Gtk::PACK_SHRINK);
    }
    list.show_all();
  }
  listsBuilt_ = true;
}

void ServerSelectionView::refresh() {
  bool loading = selection_.loading();
  content_.set_visible_child(loading ? "loading" : "lists");
  if (loading) {
    loading_.start();
  } else {
    loading_.stop();
    // Rows are built once, the first time loading has ended; later changes only restyle the
    // existing rows.
    if (!listsBuilt_) rebuildLists();
  }
  for (auto& [id, row] : rows_) {
    const bool selected = id == selection_.selectedId();
    row.check->set_visible(selected);
    if (selected) {
      row.button->get_style_context()->add_class("selected");
    } else {
      row.button->get_style_context()->remove_class("selected");
    }
    auto look = ServerSelection::latencyLook(selection_.latencyOf(id));
    row.latency->set_text(look.text);
    auto style = row.latency->get_style_context();
    // Every tone class is removed first so a row carries exactly one after a change, say from
    // latency-none to latency-good.
    for (const char* tone : {"latency-good", "latency-fair", "latency-poor", "latency-none"})
      style->remove_class(tone);
    style->add_class(toneClass(look.tone));
  }
  bool testing = selection_.testing();
  // The refresh button and the testing spinner swap, so no second test can be started from here
  // while one runs.
  refresh_.set_visible(!testing);
  testing_.set_visible(testing);
  if (testing) {
    testing_.start();
  } else {
    testing_.stop();
  }
}

}  // namespace corvelo
