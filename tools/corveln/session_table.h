#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/corveln/idle_watch.h"
#include "tools/corveln/net_common.h"

namespace corveln {

class SessionTable;

// One admitted connection. While it waits for a request head it may be closed to make room.
class SessionEntry : public std::enable_shared_from_this<SessionEntry> {
 private:
  friend class SessionTable;
  asio::any_io_executor executor_;
  std::size_t loop_ = 0;  // the event loop it lives on, whose waiting list it joins
  std::weak_ptr<IdleWatch> watch_;
  std::string address_;  // counted per address when not empty
  // Holds this entry's one list node while it is not in its loop's waiting list.
  std::list<SessionEntry*> node_;
  std::list<SessionEntry*>::iterator position_;
  std::chrono::steady_clock::time_point waiting_since_;
  bool waiting_ = false;
  bool evicted_ = false;
  // Its head came in after it was picked to give way but before the close arrived.
  bool spared_ = false;
};

// Counts the connections of the whole process across its threads, keeps the share listener's
// connections per client address under a limit, and picks which waiting connection gives way
// when the table is full: the one that has waited longest for a request head. Each event loop
// keeps its own waiting list under its own lock, so a connection that starts or ends waiting
// between requests touches nothing another loop's requests use; only admitting, ending and
// picking a connection to give way take the table's lock.
class SessionTable {
 public:
  struct Limits {
    std::size_t max_sessions = 1024;
    std::size_t max_per_address = 256;  // share listener only
  };
  SessionTable(Limits limits, std::size_t loops = 1);

  // The admitted entry, or null when the connection must be refused. A new connection waits
  // for its first head, so it may give way at once. An address is given for the share
  // listener's connections only. `loop` (below the table's count of loops) is the event loop
  // whose `executor` will serve the connection. `log` receives the lines to write, at most one
  // per burst of refusals.
  template <typename Log>
  std::shared_ptr<SessionEntry> admit(const std::string& label, const std::string& peer,
                                      const std::string& address, std::size_t loop,
                                      asio::any_io_executor executor, Log&& log) {
    std::string line;
    auto entry = admit_entry(label, peer, address, loop, std::move(executor), line);
    if (!line.empty()) log(line);
    return entry;
  }
  // Names the watch that closes the connection when it must give way; false when it already
  // had to. Called on the connection's executor.
  bool attach(SessionEntry& entry, std::weak_ptr<IdleWatch> watch);
  void set_waiting(SessionEntry& entry, bool waiting);
  void release(SessionEntry& entry);
  // Whether room is being made already and more will be soon: waiting connections are there
  // to give way, but as many closes as may be under way at once still are.
  bool making_room() const;

  std::size_t size() const;
  const Limits& limits() const { return limits_; }

 private:
  // One loop's connections that wait for a request head, oldest first; on a line of its own, so
  // the loops' locks never share one.
  struct alignas(64) WaitingList {
    std::mutex mutex;
    std::list<SessionEntry*> entries;
  };

  std::shared_ptr<SessionEntry> admit_entry(const std::string& label, const std::string& peer,
                                            const std::string& address, std::size_t loop,
                                            asio::any_io_executor executor, std::string& line);
  bool evict_oldest_waiting();
  std::size_t max_evictions_in_flight() const;
  bool anyone_waiting() const;
  WaitingList& list_of(const SessionEntry& entry) const { return *waiting_[entry.loop_]; }
  // Called with the entry's waiting list locked.
  void set_waiting_locked(SessionEntry& entry, bool waiting);
  void note_refusal(const std::string& text, std::string& line);

  const Limits limits_;
  // Taken before any waiting list's lock, never after one.
  mutable std::mutex mutex_;
  std::size_t sessions_ = 0;
  std::size_t evicting_ = 0;
  std::unordered_map<std::string, std::size_t> per_address_;
  std::vector<std::unique_ptr<WaitingList>> waiting_;  // one per loop
  bool refusing_ = false;
  std::size_t refused_quietly_ = 0;
};

// Releases the entry when the session ends, however it ends.
class SessionTicket {
 public:
  SessionTicket(SessionTable& table, std::shared_ptr<SessionEntry> entry)
      : table_(table), entry_(std::move(entry)) {}
  ~SessionTicket() { table_.release(*entry_); }
  SessionTicket(const SessionTicket&) = delete;
  SessionTicket& operator=(const SessionTicket&) = delete;
  bool attach(std::weak_ptr<IdleWatch> watch) const {
    return table_.attach(*entry_, std::move(watch));
  }
  void set_waiting(bool waiting) const { table_.set_waiting(*entry_, waiting); }

 private:
  SessionTable& table_;
  std::shared_ptr<SessionEntry> entry_;
};

}  // namespace corveln
