/*
 * Makes a list box's rows with the caller's function: kFirst rows at once, then kBatch more on
 * each idle callback. fill and clear first cancel any pending idle work and delete the existing
 * rows.
 */
#include "lib/dialogs/ai_settings/row_batches.h"

#include <algorithm>

#include "lib/ui/container_children.h"

namespace corvelo {

void RowBatches::clear() {
  idle_.disconnect();
  ui::deleteChildren(list_);
  next_ = count_ = 0;
}

void RowBatches::fill(size_t count, Make make) {
  clear();
  make_ = std::move(make);
  count_ = count;
  add(kFirst);
  if (done()) return;
  // With 30 rows: 12 are added now, then the list reaches 20, 28 and 30 over three idle calls.
  // Returning false removes the idle source.
  idle_ = Glib::signal_idle().connect([this] {
    add(next_ + kBatch);
    return !done();
  });
}

void RowBatches::add(size_t upTo) {
  upTo = std::min(upTo, count_);
  for (; next_ < upTo; ++next_) {
    Gtk::Widget& row = make_(next_);
    list_.add(row);
    row.show_all();
  }
}

}  // namespace corvelo
