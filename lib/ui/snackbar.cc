#include "lib/ui/snackbar.h"

#include <algorithm>
#include <vector>

#include "lib/core/log.h"
#include "lib/ui/control_names.h"

namespace corvelo::ui {
namespace {

// Every host that exists, the newest last: a dialog with a host of its own takes the notices
// while it is shown, and the window's host gets them back when the dialog is hidden or goes.
std::vector<SnackbarHost*>& hosts() {
  static std::vector<SnackbarHost*> list;
  return list;
}

// Shown, and in a window that is shown (a host in no window counts as shown).
bool onScreen(SnackbarHost& host) {
  Gtk::Widget* top = host.get_toplevel();
  return host.get_visible() && (!top->get_is_toplevel() || top->get_visible());
}

constexpr SnackbarKind allKinds[] = {SnackbarKind::success, SnackbarKind::error,
                                     SnackbarKind::info, SnackbarKind::warning};

}  // namespace

const char* snackbarKindName(SnackbarKind kind) {
  switch (kind) {
    case SnackbarKind::success: return "success";
    case SnackbarKind::error: return "error";
    case SnackbarKind::info: return "info";
    case SnackbarKind::warning: return "warning";
  }
  return "info";
}

SnackbarHost::SnackbarHost() {
  set_name("app.snackbar_host");
  revealer_.set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_UP);
  revealer_.set_transition_duration(200);
  revealer_.set_valign(Gtk::ALIGN_END);
  revealer_.set_halign(Gtk::ALIGN_FILL);

  title_.set_xalign(0);
  title_.set_line_wrap(true);
  title_.get_style_context()->add_class("snackbar-title");
  message_.set_xalign(0);
  message_.set_line_wrap(true);
  message_.set_selectable(true);
  message_.get_style_context()->add_class("snackbar-message");
  bar_.pack_start(title_, Gtk::PACK_SHRINK);
  bar_.pack_start(message_, Gtk::PACK_SHRINK);
  bar_.get_style_context()->add_class("snackbar");
  bar_.set_margin_start(16);
  bar_.set_margin_end(16);
  bar_.set_margin_bottom(16);
  nameControl(bar_, "app.snackbar", "");
  revealer_.add(bar_);
  add_overlay(revealer_);
  set_overlay_pass_through(revealer_, false);
  // The overlay would give the bar the height of its text on one line; wrapped to the width it
  // gets, a long message is taller, and its lower lines would lie beyond the window's edge.
  signal_get_child_position().connect(
      [this](Gtk::Widget* child, Gdk::Rectangle& place) {
        if (child != &revealer_) return false;
        const int width = get_allocated_width();
        int minimum = 0, natural = 0;
        revealer_.get_preferred_height_for_width(width, minimum, natural);
        const int height = std::min(natural, get_allocated_height());
        place = Gdk::Rectangle(0, get_allocated_height() - height, width, height);
        return true;
      },
      false);
  revealer_.show_all();
  revealer_.set_reveal_child(false);
  hosts().push_back(this);
}

SnackbarHost::~SnackbarHost() {
  auto& list = hosts();
  std::erase(list, this);
}

void SnackbarHost::show(const SnackbarMessage& message) {
  auto style = bar_.get_style_context();
  for (SnackbarKind kind : allKinds) style->remove_class(std::string("snackbar-") + snackbarKindName(kind));
  style->add_class(std::string("snackbar-") + snackbarKindName(message.kind));
  kind_ = message.kind;
  title_.set_text(message.title);
  message_.set_text(message.message);
  message_.set_visible(!message.message.empty());
  setAccessibleName(bar_, message.message.empty() ? message.title : message.title + ": " + message.message);
  revealer_.set_reveal_child(true);
  if (makesRoom_ && get_child()) {
    int minimum = 0, natural = 0;
    bar_.get_preferred_height_for_width(get_allocated_width(), minimum, natural);
    get_child()->set_margin_bottom(natural + bar_.get_margin_bottom());
  }
  hideTimer_ = Timer::oneShot(message.duration, [this] { dismiss(); });
}

void SnackbarHost::dismiss() {
  hideTimer_.cancel();
  revealer_.set_reveal_child(false);
  if (makesRoom_ && get_child()) get_child()->set_margin_bottom(0);
}

SnackbarHost* SnackbarHost::current() {
  const auto& list = hosts();
  // A dialog that was closed but still exists must not take the notices.
  for (auto host = list.rbegin(); host != list.rend(); ++host)
    if (onScreen(**host)) return *host;
  return list.empty() ? nullptr : list.back();
}

void showSnackbar(const SnackbarMessage& message) {
  if (auto* host = SnackbarHost::current()) {
    host->show(message);
    return;
  }
  logLine("Notice without a window: " + message.title + (message.message.empty() ? "" : ": " + message.message));
}

}  // namespace corvelo::ui
