#pragma once
// Fills a list box in batches: the rows in view at once, the rest from idle callbacks, so a
// long list (hundreds of custom models) never holds the main loop for long.

#include <gtkmm.h>

#include <cstddef>
#include <functional>

namespace corvelo {

class RowBatches {
 public:
  using Make = std::function<Gtk::Widget&(size_t index)>;
  static constexpr size_t kFirst = 12;
  static constexpr size_t kBatch = 8;

  explicit RowBatches(Gtk::ListBox& list) : list_(list) {}
  ~RowBatches() { idle_.disconnect(); }
  RowBatches(const RowBatches&) = delete;
  RowBatches& operator=(const RowBatches&) = delete;

  // Deletes the list's rows and starts filling it with count rows made by make.
  void fill(size_t count, Make make);
  // Deletes the rows and stops filling.
  void clear();
  bool done() const { return next_ >= count_; }

 private:
  void add(size_t upTo);

  Gtk::ListBox& list_;
  Make make_;
  size_t next_ = 0;
  size_t count_ = 0;
  sigc::connection idle_;
};

}  // namespace corvelo
