#pragma once

namespace corvelo {

// Counts waits on real work outside the scheduler's timers (worker threads, sockets). While
// any is pending, the test loop waits on the GLib main context for it instead of jumping
// virtual time past it. offload() and the HTTP client hold one per job; other code that waits
// on real I/O from the main loop (GIO async calls, child processes) should hold one too.
class PendingWork {
 public:
  PendingWork();
  ~PendingWork();
  PendingWork(PendingWork&& other) noexcept;
  PendingWork& operator=(PendingWork&& other) noexcept;
  PendingWork(const PendingWork&) = delete;
  PendingWork& operator=(const PendingWork&) = delete;

  void release();

  // How many are held now (main loop thread).
  static int count();

 private:
  bool held_ = true;
};

}  // namespace corvelo
