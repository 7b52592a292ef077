#include "tools/corveln/session_table.h"

#include <algorithm>

namespace corveln {

bool SessionTable::attach(SessionEntry& entry, std::weak_ptr<IdleWatch> watch) {
  std::lock_guard lock(mutex_);
  entry.watch_ = std::move(watch);
  return !entry.evicted_;
}

std::shared_ptr<SessionEntry> SessionTable::admit_entry(const std::string& label,
                                                        const std::string& peer,
                                                        const std::string& address,
                                                        asio::any_io_executor executor,
                                                        std::string& line) {
  std::lock_guard lock(mutex_);
  std::size_t* from_address = nullptr;
  if (!address.empty()) {
    from_address = &per_address_[address];
    if (*from_address >= limits_.max_per_address) {
      note_refusal(
          "rejected: " + label + " from " + peer + ": too many connections from " + address, line);
      return nullptr;
    }
  }
  if (sessions_ - evicting_ >= limits_.max_sessions && !evict_oldest_waiting()) {
    if (from_address && *from_address == 0) per_address_.erase(address);
    note_refusal("rejected: " + label + " from " + peer + ": too many connections", line);
    return nullptr;
  }
  if (refusing_) {
    refusing_ = false;
    if (refused_quietly_ > 0)
      line = "rejected " + std::to_string(refused_quietly_) +
             " more connections while full; accepting again";
    refused_quietly_ = 0;
  }
  auto entry = std::make_shared<SessionEntry>();
  entry->executor_ = std::move(executor);
  entry->node_.push_back(entry.get());
  entry->position_ = entry->node_.begin();
  set_waiting_locked(*entry, true);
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
  return std::max<std::size_t>(16, limits_.max_sessions / 4);
}

bool SessionTable::making_room() const {
  std::lock_guard lock(mutex_);
  return !waiting_.empty() && evicting_ >= max_evictions_in_flight();
}

void SessionTable::note_refusal(const std::string& text, std::string& line) {
  if (refusing_) {
    ++refused_quietly_;
    return;
  }
  refusing_ = true;
  line = text;
}

bool SessionTable::evict_oldest_waiting() {
  if (waiting_.empty() || evicting_ >= max_evictions_in_flight()) return false;
  SessionEntry* victim = waiting_.front();
  set_waiting_locked(*victim, false);
  victim->evicted_ = true;
  ++evicting_;
  // A connection whose watch is not named yet learns it from attach(); one whose request head
  // arrived meanwhile is busy now and stays.
  asio::post(victim->executor_, [this, weak_entry = victim->weak_from_this()] {
    auto entry = weak_entry.lock();
    if (!entry) return;
    std::shared_ptr<IdleWatch> watch;
    {
      std::lock_guard lock(mutex_);
      if (entry->spared_) return;
      watch = entry->watch_.lock();
    }
    if (watch) watch->close_now(IdleWatch::End::Evicted);
  });
  return true;
}

void SessionTable::set_waiting(SessionEntry& entry, bool waiting) {
  std::lock_guard lock(mutex_);
  if (entry.evicted_ && !waiting) entry.spared_ = true;
  set_waiting_locked(entry, waiting);
}

void SessionTable::set_waiting_locked(SessionEntry& entry, bool waiting) {
  if (entry.evicted_ || entry.waiting_ == waiting) return;
  if (waiting)
    waiting_.splice(waiting_.end(), entry.node_, entry.position_);
  else
    entry.node_.splice(entry.node_.end(), waiting_, entry.position_);
  entry.waiting_ = waiting;
}

void SessionTable::release(SessionEntry& entry) {
  std::lock_guard lock(mutex_);
  set_waiting_locked(entry, false);
  if (entry.evicted_) --evicting_;
  if (!entry.address_.empty()) {
    auto it = per_address_.find(entry.address_);
    if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
  }
  --sessions_;
}

std::size_t SessionTable::size() const {
  std::lock_guard lock(mutex_);
  return sessions_;
}

}  // namespace corveln
