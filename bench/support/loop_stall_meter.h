#pragma once
// How long the GLib main loop of the calling thread goes without turning, for as long as the
// meter lives: a 1 ms timeout on the default context notes the longest gap between its runs,
// and the most CPU time the thread spent between two runs. The wall gap includes the time
// other processes held the CPU (and, on a virtual machine, a sleeping thread woken tens of
// milliseconds late with nothing else to do); the busy time is the loop's own work alone.
// With CORVELO_BENCH_STALLS set, every gap over 10 ms is printed to standard error with the
// CPU time in it and the monotonic time it ended at, to be matched with a profile
// (perf record -k mono); bench/support/stall_work.py tells from one how much of each stall
// was the thread's own work, as a virtual machine's thread CPU clock also runs while the host
// has taken the CPU away.

#include <glib.h>

#include <cstdint>
#include <vector>

namespace corvelo::bench {

// The calling thread's CPU time.
double threadCpuMs();

class LoopStallMeter {
 public:
  LoopStallMeter();
  ~LoopStallMeter();
  LoopStallMeter(const LoopStallMeter&) = delete;
  LoopStallMeter& operator=(const LoopStallMeter&) = delete;

  double longestMs() const { return static_cast<double>(longest_) / 1000.0; }
  double longestBusyMs() const { return longestBusyMs_; }
  // How many gaps were longer than `ms`.
  int gapsOver(double ms) const;

 private:
  static gboolean tick(gpointer self);

  gint64 last_ = 0;
  gint64 longest_ = 0;
  double lastCpuMs_ = 0;
  double longestBusyMs_ = 0;
  std::vector<gint64> gaps_;
  guint source_ = 0;
};

}  // namespace corvelo::bench
