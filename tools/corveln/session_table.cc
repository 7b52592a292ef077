/*
 * Admission runs under the table's lock: the per-address limit first, then the total limit, which
 * may pick the longest-waiting connection to be closed on its own executor. Each entry owns one
 * list node that is spliced between its own node_ list and its loop's waiting list, so starting or
 * stopping a wait never allocates. The expected order is admit, then attach once the watch exists,
 * then set_waiting as heads come and go, and release at the end, which SessionTicket's destructor
 * calls. release undoes every count admit made.
 */
#include "tools/corveln/session_table.h"

#include <algorithm>

namespace corveln {

// At least one list is made even for zero loops, so the clamp on loop in admit_entry always has a
// list to land on.
SessionTable::SessionTable(Limits limits, std::size_t loops) : limits_(limits) {
  for (std::size_t i = 0; i < std::max<std::size_t>(loops, 1); ++i)
    waiting_.push_back(std::make_unique<WaitingList>());
}

// False when the entry was picked to give way before its watch was named; the close posted then
// found no watch, so the caller must end the connection itself.
bool SessionTable::attach(SessionEntry& entry, std::weak_ptr<IdleWatch> watch) {
  std::lock_guard lock(list_of(entry).mutex);
  entry.watch_ = std::move(watch);
  return !entry.evicted_;
}

std::shared_ptr<SessionEntry> SessionTable::admit_entry(const std::string& label,
                                                        const std::string& peer,
                                                        const std::string& address,
                                                        std::size_t loop,
                                                        asio::any_io_executor executor,
                                                        std::string& line) {
  std::lock_guard lock(mutex_);
  std::size_t* from_address = nullptr;
  if (!address.empty()) {
    // operator[] inserts a zero count for a new address; it is erased again if the connection is
    // refused for another reason.
    from_address = &per_address_[address];
    if (*from_address >= limits_.max_per_address) {
      note_refusal(
          "rejected: " + label + " from " + peer + ": too many connections from " + address, line);
      return nullptr;
    }
  }
  // Connections already picked to give way are not counted, since each will close. Example: max
  // 1024, 1030 sessions, 6 evicting leaves 1024, so one more waiting connection must give way;
  // sessions_ can exceed the maximum by up to the evictions in flight.
  if (sessions_ - evicting_ >= limits_.max_sessions && !evict_oldest_waiting()) {
    if (from_address && *from_address == 0) per_address_.erase(address);
    note_refusal("rejected: " + label + " from " + peer + ": too many connections", line);
    return nullptr;
  }
  // The first admission after a burst of refusals ends the burst and reports how many were refused
  // without a line of their own.
  if (refusing_) {
    refusing_ = false;
    if (refused_quietly_ > 0)
      line = "rejected " + std::to_string(refused_quietly_) +
             " more connections while full; accepting again";
    refused_quietly_ = 0;
  }
  auto entry = std::make_shared<SessionEntry>();
  entry->executor_ = std::move(executor);
  entry->loop_ = std::min(loop, waiting_.size() - 1);
  // The entry starts out holding its own node; position_ stays valid through every splice, so it
  // can always find and move that node.
  entry->node_.push_back(entry.get());
  entry->position_ = entry->node_.begin();
  {
    // The table's lock is already held here, keeping the order of mutex_ before a list lock.
    std::lock_guard list_lock(list_of(*entry).mutex);
    set_waiting_locked(*entry, true);
  }
  if (from_address) {
    ++*from_address;
    entry->address_ = address;
  }
  ++sessions_;
  return entry;
}

// Closes made to give way may be under way at once, each holding its descriptors until it has
// ended; beyond this many a new connection waits or is refused.
std::size_t SessionTable::max_evictions_in_flight() const {
  // Example: 1024 sessions allow 256 closes in flight; any maximum below 64 still allows 16.
  return std::max<std::size_t>(16, limits_.max_sessions / 4);
}

bool SessionTable::making_room() const {
  std::lock_guard lock(mutex_);
  return evicting_ >= max_evictions_in_flight() && anyone_waiting();
}

bool SessionTable::anyone_waiting() const {
  for (const auto& list : waiting_) {
    std::lock_guard list_lock(list->mutex);
    if (!list->entries.empty()) return true;
  }
  return false;
}

// Only the first refusal of a burst gives a line; later ones are just counted until an admission
// succeeds.
void SessionTable::note_refusal(const std::string& text, std::string& line) {
  if (refusing_) {
    ++refused_quietly_;
    return;
  }
  refusing_ = true;
  line = text;
}

bool SessionTable::evict_oldest_waiting() {
  if (evicting_ >= max_evictions_in_flight()) return false;
  // Every list is held while the oldest is picked, so none starts or stops waiting meanwhile;
  // the lists are taken in one order, and their owners never hold two.
  std::vector<std::unique_lock<std::mutex>> locks;
  locks.reserve(waiting_.size());
  SessionEntry* victim = nullptr;
  for (const auto& list : waiting_) {
    locks.emplace_back(list->mutex);
    // Each list's front is its oldest waiter, since entries join at the back with the current
    // time, so comparing fronts finds the oldest overall.
    if (!list->entries.empty() &&
        (!victim || list->entries.front()->waiting_since_ < victim->waiting_since_))
      victim = list->entries.front();
  }
  if (!victim) return false;
  // Unlinked before evicted_ is set, because set_waiting_locked does nothing for an evicted entry.
  set_waiting_locked(*victim, false);
  victim->evicted_ = true;
  // Undone in release when the evicted connection finally ends.
  ++evicting_;
  // A connection whose watch is not named yet learns it from attach(); one whose request head
  // arrived meanwhile is busy now and stays.
  asio::post(victim->executor_, [this, weak_entry = victim->weak_from_this()] {
    auto entry = weak_entry.lock();
    if (!entry) return;
    std::shared_ptr<IdleWatch> watch;
    {
      std::lock_guard lock(list_of(*entry).mutex);
      if (entry->spared_) return;
      watch = entry->watch_.lock();
    }
    if (watch) watch->close_now(IdleWatch::End::Evicted);
  });
  return true;
}

void SessionTable::set_waiting(SessionEntry& entry, bool waiting) {
  std::lock_guard lock(list_of(entry).mutex);
  // Only a waiting-to-busy change after the pick marks the entry spared; the posted close then
  // leaves it open, and it never rejoins a waiting list.
  if (entry.evicted_ && !waiting) entry.spared_ = true;
  set_waiting_locked(entry, waiting);
}

void SessionTable::set_waiting_locked(SessionEntry& entry, bool waiting) {
  // An evicted entry's list membership is frozen, and repeating the current state is a no-op.
  if (entry.evicted_ || entry.waiting_ == waiting) return;
  auto& list = list_of(entry).entries;
  if (waiting) {
    entry.waiting_since_ = std::chrono::steady_clock::now();
    // Splicing moves the existing node, so nothing is allocated under the list's lock.
    list.splice(list.end(), entry.node_, entry.position_);
  } else {
    entry.node_.splice(entry.node_.end(), list, entry.position_);
  }
  entry.waiting_ = waiting;
}

void SessionTable::release(SessionEntry& entry) {
  std::lock_guard lock(mutex_);
  bool evicted;
  {
    std::lock_guard list_lock(list_of(entry).mutex);
    set_waiting_locked(entry, false);
    evicted = entry.evicted_;
  }
  // An evicted connection that ends stops counting as a close in flight, letting another pick
  // happen.
  if (evicted) --evicting_;
  if (!entry.address_.empty()) {
    auto it = per_address_.find(entry.address_);
    // The address drops out of the map when its last connection ends, so the map holds only active
    // addresses.
    if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
  }
  --sessions_;
}

std::size_t SessionTable::size() const {
  std::lock_guard lock(mutex_);
  return sessions_;
}

}  // namespace corveln
