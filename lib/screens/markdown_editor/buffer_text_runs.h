#pragma once
// Walking a span of the editor field's buffer run by run, text or display breaks.

#include <gtkmm.h>

namespace corvelo {

// Calls visit(start, end, isBreak) for the runs of [start, end) in order, each either text
// or display breaks.
template <typename Visit>
void forEachRun(const Glib::RefPtr<Gtk::TextTag>& tag, Gtk::TextIter at, const Gtk::TextIter& end,
                Visit visit) {
  while (at < end) {
    Gtk::TextIter next = at;
    const bool isBreak = at.has_tag(tag);
    next.forward_to_tag_toggle(tag);
    if (next > end) next = end;
    if (!visit(at, next, isBreak)) return;
    at = next;
  }
}

}  // namespace corvelo
