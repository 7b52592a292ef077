#include "lib/utils/settings_store.h"

#include <stdexcept>

#include "lib/core/async/offload.h"
#include "lib/core/log.h"
#include "lib/core/start_notices.h"
#include "lib/utils/common_util.h"

namespace corvelo {
namespace {

constexpr const char* kFileName = "settings.json";

// The opening shared by concurrent first calls.
struct OpenWaiter {
  std::coroutine_handle<> handle;
  std::shared_ptr<SettingsStore> store;
  std::string error;
};

struct SharedState {
  std::shared_ptr<SettingsStore> store;
  bool opening = false;
  std::filesystem::path testFile;
  std::vector<OpenWaiter*> waiters;
  std::string lastError;
  uint64_t epoch = 0;  // bumped by useFileForTesting, so a stale opening is not installed
};

SharedState& state() {
  static SharedState s;
  return s;
}

struct OpenAwaiter {
  OpenWaiter waiter;
  // An opening that failed before its first wait is already over.
  bool await_ready() const noexcept { return !state().opening; }
  void await_suspend(std::coroutine_handle<> h) {
    waiter.handle = h;
    state().waiters.push_back(&waiter);
  }
  std::shared_ptr<SettingsStore> await_resume() {
    if (!waiter.handle) {
      if (state().store) return state().store;
      throw std::runtime_error(state().lastError);
    }
    if (!waiter.store) throw std::runtime_error(waiter.error);
    return waiter.store;
  }
};

Task<std::filesystem::path> settingsFilePath(std::filesystem::path testFile) {
  if (!testFile.empty()) co_return testFile;
  std::string folder = co_await CommonUtil::getSupportFilePathDir();
  co_return std::filesystem::path(folder) / kFileName;
}

Task<std::shared_ptr<SettingsStore>> openStore(std::filesystem::path testFile) {
  std::filesystem::path file = co_await settingsFilePath(std::move(testFile));
  auto read = [file] { return SettingsFile::read(file); };
  SettingsFile::Loaded loaded = co_await offload(std::move(read));
  if (!loaded.ok) {
    // Never written over: what it holds may come back. The session starts from the defaults.
    logLine("Settings file " + file.string() + " cannot be read (" + loaded.error +
            "); this session's changes are kept until it can");
    start_notices::add(
        {"settings_notices.unreadable", {{"file", file.string()}, {"error", loaded.error}}});
    co_return std::make_shared<SettingsStore>(file, SettingsMap{}, loaded.error);
  }
  if (loaded.reset) {
    if (loaded.setAsideAs.empty())
      start_notices::add({"start_notices.settings_reset_not_kept", {}});
    else
      start_notices::add({"start_notices.settings_reset", {{"file", loaded.setAsideAs.string()}}});
  }
  if (!loaded.droppedKeys.empty()) {
    std::string keys;
    for (const std::string& key : loaded.droppedKeys) keys += (keys.empty() ? "" : ", ") + key;
    if (loaded.copiedAs.empty())
      start_notices::add({"start_notices.settings_entries_dropped_not_kept", {{"keys", keys}}});
    else
      start_notices::add({"start_notices.settings_entries_dropped",
                          {{"keys", keys}, {"file", loaded.copiedAs.string()}}});
  }
  co_return std::make_shared<SettingsStore>(file, std::move(loaded.values));
}

Task<void> openShared() {
  SharedState& s = state();
  uint64_t epoch = s.epoch;
  std::shared_ptr<SettingsStore> store;
  std::string error;
  try {
    store = co_await openStore(s.testFile);
  } catch (const std::exception& e) {
    error = std::string("Settings store could not be opened: ") + e.what();
    logLine(error);
  }
  if (epoch != s.epoch) co_return;  // replaced meanwhile; its waiters were released already
  s.opening = false;
  s.lastError = error;
  if (store) s.store = store;
  auto waiters = std::move(s.waiters);
  s.waiters.clear();
  for (OpenWaiter* w : waiters) {
    w->store = store;
    w->error = error;
  }
  for (OpenWaiter* w : waiters) w->handle.resume();
}

}  // namespace

struct SettingsStore::Waiter {
  uint64_t generation;
  bool ok = false;
  std::coroutine_handle<> handle;
};

class SettingsStore::PersistedAwaiter {
 public:
  PersistedAwaiter(SettingsStore& store, uint64_t generation) : store_(store) {
    waiter_.generation = generation;
  }
  bool await_ready() const noexcept {
    return !store_.writing_ && store_.persisted_ >= waiter_.generation;
  }
  void await_suspend(std::coroutine_handle<> h) {
    waiter_.handle = h;
    store_.waiters_.push_back(&waiter_);
  }
  bool await_resume() const noexcept { return waiter_.handle ? waiter_.ok : store_.lastOk_; }

 private:
  SettingsStore& store_;
  Waiter waiter_;
};

SettingsStore::SettingsStore(std::filesystem::path file, SettingsMap values,
                             std::string unreadable)
    : file_(std::move(file)), values_(std::move(values)), unreadable_(std::move(unreadable)) {}

Task<std::shared_ptr<SettingsStore>> SettingsStore::shared() {
  SharedState& s = state();
  if (s.store) co_return s.store;
  if (!s.opening) {
    s.opening = true;
    spawn(openShared());
  }
  // Named, not a braced temporary: GCC 12 destroys such temporaries of a co_await twice.
  OpenAwaiter awaiter;
  co_return co_await awaiter;
}

void SettingsStore::useFileForTesting(std::filesystem::path file) {
  SharedState& s = state();
  ++s.epoch;
  s.testFile = std::move(file);
  s.store.reset();
  s.opening = false;
  // Waiters of an opening that is now stale go on with a failure instead of hanging.
  auto waiters = std::move(s.waiters);
  s.waiters.clear();
  for (OpenWaiter* w : waiters) w->error = "Settings store was replaced";
  for (OpenWaiter* w : waiters) w->handle.resume();
}

const SettingValue* SettingsStore::find(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

Task<bool> SettingsStore::set(std::string key, SettingValue value) {
  noteChanged(key);
  values_.insert_or_assign(std::move(key), std::move(value));
  return persistChange();
}

Task<bool> SettingsStore::remove(std::string key) {
  auto it = values_.find(key);
  if (it == values_.end()) co_return true;
  values_.erase(it);
  noteChanged(key);
  co_return co_await persistChange();
}

Task<bool> SettingsStore::setAll(std::vector<std::pair<std::string, SettingValue>> entries) {
  bool changed = false;
  for (auto& [key, value] : entries) {
    auto it = values_.find(key);
    if (it != values_.end() && it->second == value) continue;
    noteChanged(key);
    values_.insert_or_assign(std::move(key), std::move(value));
    changed = true;
  }
  if (!changed) co_return true;
  co_return co_await persistChange();
}

Task<bool> SettingsStore::persistChange() {
  uint64_t generation = ++generation_;
  startPersisting();
  PersistedAwaiter persisted(*this, generation);
  co_return co_await persisted;
}

Task<bool> SettingsStore::flush() {
  PersistedAwaiter persisted(*this, generation_);
  co_return co_await persisted;
}

void SettingsStore::startPersisting() {
  if (writing_) return;
  writing_ = true;
  spawn(persistLoop(shared_from_this()));
}

Task<void> SettingsStore::persistLoop(std::shared_ptr<SettingsStore> self) {
  // `self` keeps the store alive until every waiter has its answer.
  while (true) {
    uint64_t generation = self->generation_;
    bool ok = false;
    std::string error;
    try {
      if (!self->unreadable_.empty()) {
        auto read = [file = self->file_] { return SettingsFile::read(file); };
        SettingsFile::Loaded again = co_await offload(std::move(read));
        if (again.ok) self->mergeFromFile(std::move(again.values));
        else error = "the settings file cannot be read (" + again.error + ")";
      }
      if (self->unreadable_.empty()) {
        std::string content = SettingsFile::serialize(self->values_);
        auto write = [file = self->file_, content = std::move(content)] {
          return SettingsFile::write(file, content);
        };
        SettingsFile::Written written = co_await offload(std::move(write));
        ok = written.ok;
        error = written.error;
      }
    } catch (const std::exception& e) {
      error = e.what();
      logLine("Settings file " + self->file_.string() + " could not be written: " + e.what());
    }
    ++self->fileWrites_;
    self->persisted_ = generation;
    self->lastOk_ = ok;
    if (ok)
      self->written(generation);
    else
      self->writeFailed(error);
    if (self->persisted_ >= self->generation_) {
      // Caught up: a write made by a resumed waiter starts a loop of its own.
      self->writing_ = false;
      self->resolve(generation, ok);
      co_return;
    }
    self->resolve(generation, ok);
  }
}

void SettingsStore::noteChanged(const std::string& key) {
  // The generation the change's write will have (persistChange counts it next).
  unsavedKeys_.insert_or_assign(key, generation_ + 1);
}

void SettingsStore::mergeFromFile(SettingsMap stored) {
  for (const auto& [key, generation] : unsavedKeys_) {
    auto it = values_.find(key);
    if (it == values_.end())
      stored.erase(key);
    else
      stored.insert_or_assign(key, it->second);
  }
  values_ = std::move(stored);
  unreadable_.clear();
}

std::string SettingsStore::unsavedKeysText() const {
  std::string keys;
  size_t named = 0;
  for (const auto& [key, generation] : unsavedKeys_) {
    if (++named > 5) {
      keys += ", …";
      break;
    }
    keys += (keys.empty() ? "" : ", ") + key;
  }
  return keys;
}

Task<bool> SettingsStore::writeAgain() {
  return persistChange();
}

void SettingsStore::writeFailed(const std::string& error) {
  lastError_ = error;
  // A file that cannot be read was told of at the start, with what becomes of the changes.
  if (!toldFailure_ && !unsavedKeys_.empty() && unreadable_.empty()) {
    toldFailure_ = true;
    start_notices::add(
        {"settings_notices.save_failed", {{"keys", unsavedKeysText()}, {"error", error}}});
  }
  // Tried again later: a write that goes through then holds every change made meanwhile.
  if (!retry_.active()) {
    std::weak_ptr<SettingsStore> weak = weak_from_this();
    retry_ = Timer::oneShot(kRetryInterval, [weak] {
      if (auto self = weak.lock()) {
        ++self->generation_;
        self->startPersisting();
      }
    });
  }
}

void SettingsStore::written(uint64_t generation) {
  // A change made while the file was written is in the next write, not in this one.
  std::erase_if(unsavedKeys_, [generation](const auto& entry) { return entry.second <= generation; });
  toldFailure_ = false;
  retry_.cancel();
}

void SettingsStore::resolve(uint64_t generation, bool ok) {
  std::vector<Waiter*> ready;
  std::erase_if(waiters_, [&](Waiter* w) {
    if (w->generation > generation) return false;
    w->ok = ok;
    ready.push_back(w);
    return true;
  });
  // Resumed code may write again; that only adds waiters for a later round.
  for (Waiter* w : ready) w->handle.resume();
}

}  // namespace corvelo
