/*
 * The constructor records the start time and the thread's CPU time, then adds a 1 ms timeout on
 * the default context. Each tick measures the wall gap and the CPU time since the previous tick,
 * and the destructor removes the source. Gaps are kept in microseconds, the unit
 * g_get_monotonic_time gives.
 */
#include "support/loop_stall_meter.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace corvelo::bench {

double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// source_ is declared after last_ and lastCpuMs_, so both baselines are set before the timeout
// exists.
LoopStallMeter::LoopStallMeter()
    : last_(g_get_monotonic_time()),
      lastCpuMs_(threadCpuMs()),
      source_(g_timeout_add(1, &LoopStallMeter::tick, this)) {}

LoopStallMeter::~LoopStallMeter() {
  g_source_remove(source_);
}

int LoopStallMeter::gapsOver(double ms) const {
  return static_cast<int>(std::count_if(gaps_.begin(), gaps_.end(), [ms](gint64 gap) {
    // Converts ms to microseconds, so gapsOver(10) counts gaps above 10000 µs.
    return static_cast<double>(gap) > ms * 1000;
  }));
}

gboolean LoopStallMeter::tick(gpointer self) {
  auto* meter = static_cast<LoopStallMeter*>(self);
  const gint64 now = g_get_monotonic_time();
  const gint64 gap = now - meter->last_;
  const double cpuMs = threadCpuMs();
  const double busyMs = cpuMs - meter->lastCpuMs_;
  meter->longest_ = std::max(meter->longest_, gap);
  meter->longestBusyMs_ = std::max(meter->longestBusyMs_, busyMs);
  meter->gaps_.push_back(gap);
  // 10000 µs is 10 ms, the threshold for printing.
  if (gap > 10000 && g_getenv("CORVELO_BENCH_STALLS"))
    std::fprintf(stderr, "stall %.1f ms (cpu %.1f) ending at %.6f\n",
                 static_cast<double>(gap) / 1000.0, busyMs, static_cast<double>(now) / 1e6);
  meter->last_ = now;
  meter->lastCpuMs_ = cpuMs;
  return G_SOURCE_CONTINUE;
}

}  // namespace corvelo::bench
