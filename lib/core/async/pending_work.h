#pragma once

#include <cstdint>

namespace corvelo {

// Counts waits on real work outside the scheduler's timers (worker threads, sockets). While
// any is pending, the test loop waits on the GLib main context for it instead of jumping
// virtual time past it. offload() and the HTTP client hold one per job; other code that waits
// on real I/O from the main loop (GIO async calls, child processes) should hold one too.
class PendingWork {
 public:
  enum class Kind {
    Job,  // busy work (a worker thread): holds the virtual clock until it ends
    Io,   // a wait on the outside (a socket): holds the clock only while it makes progress
  };

  explicit PendingWork(Kind kind = Kind::Job);
  ~PendingWork();
  PendingWork(PendingWork&& other) noexcept;
  PendingWork& operator=(PendingWork&& other) noexcept;
  PendingWork(const PendingWork&) = delete;
  PendingWork& operator=(const PendingWork&) = delete;

  void release();

  // How many are held now, of either kind or of busy work only.
  static int count();
  static int jobCount();
  // Real work calls this when it moves (bytes on a socket, a job done), so that the test loop
  // can tell outstanding work that progresses from work that is stuck.
  static void noteProgress();
  static uint64_t progress();

 private:
  bool held_ = true;
  Kind kind_;
};

}  // namespace corvelo
