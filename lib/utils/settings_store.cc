#include "lib/utils/settings_store.h"

#include <stdexcept>

#include "lib/core/async/async_event.h"
#include "lib/core/async/offload.h"
#include "lib/core/log.h"
#include "lib/core/start_notices.h"
#include "lib/utils/common_util.h"

namespace corvelo {
namespace {

constexpr const char* kFileName = "settings.json";

struct SharedState {
  std::shared_ptr<SettingsStore> store;
  // The opening shared by concurrent first calls, set when it is over.
  std::shared_ptr<AsyncEvent> opened;
  std::filesystem::path testFile;
  std::string lastError;
  uint64_t epoch = 0;  // bumped by useFileForTesting, so a stale opening is not installed
};

SharedState& state() {
  static SharedState s;
  return s;
}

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
  std::shared_ptr<AsyncEvent> opened = s.opened;
  std::shared_ptr<SettingsStore> store;
  std::string error;
  try {
    store = co_await openStore(s.testFile);
  } catch (const std::exception& e) {
    error = std::string("Settings store could not be opened: ") + e.what();
    logLine(error);
  }
  if (epoch != s.epoch) co_return;  // replaced meanwhile; its waiters were released already
  s.opened.reset();
  s.lastError = error;
  if (store) s.store = store;
  opened->set();
}

}  // namespace

struct SettingsStore::WriteRound {
  uint64_t generation = 0;  // every change up to it is in this write
  bool ok = false;
  AsyncEvent done;
};

SettingsStore::SettingsStore(std::filesystem::path file, SettingsMap values,
                             std::string unreadable)
    : file_(std::move(file)), values_(std::move(values)), unreadable_(std::move(unreadable)) {}

Task<std::shared_ptr<SettingsStore>> SettingsStore::shared() {
  SharedState& s = state();
  if (s.store) co_return s.store;
  uint64_t epoch = s.epoch;
  // Held here: the opening's event goes from the shared state once it is over.
  std::shared_ptr<AsyncEvent> opened = s.opened;
  if (!opened) {
    opened = s.opened = std::make_shared<AsyncEvent>();
    spawn(openShared());
  }
  co_await opened->wait();
  if (epoch != s.epoch) throw std::runtime_error("Settings store was replaced");
  if (s.store) co_return s.store;
  throw std::runtime_error(s.lastError);
}

void SettingsStore::useFileForTesting(std::filesystem::path file) {
  SharedState& s = state();
  ++s.epoch;
  s.testFile = std::move(file);
  s.store.reset();
  // Waiters of an opening that is now stale go on with a failure instead of hanging.
  if (std::shared_ptr<AsyncEvent> opened = std::move(s.opened)) opened->set();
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
  return persisted(generation);
}

Task<bool> SettingsStore::flush() {
  return persisted(generation_);
}

Task<bool> SettingsStore::persisted(uint64_t generation) {
  if (!writing_ && persisted_ >= generation) co_return lastOk_;
  std::shared_ptr<WriteRound> round = current_;
  if (!round || round->generation < generation) {
    // The write on its way was started before this change: the next one holds it.
    if (!next_) next_ = std::make_shared<WriteRound>();
    round = next_;
  }
  co_await round->done.wait();
  co_return round->ok;
}

void SettingsStore::startPersisting() {
  if (writing_) return;
  writing_ = true;
  spawn(persistLoop(shared_from_this()));
}

Task<void> SettingsStore::persistLoop(std::shared_ptr<SettingsStore> self) {
  // `self` keeps the store alive until every waiter has its answer.
  while (true) {
    std::shared_ptr<WriteRound> round = std::move(self->next_);
    if (!round) round = std::make_shared<WriteRound>();
    uint64_t generation = self->generation_;
    round->generation = generation;
    self->current_ = round;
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
    round->ok = ok;
    round->done.set();
    if (self->persisted_ >= self->generation_) {
      // Caught up: a write made by a resumed waiter starts a loop of its own.
      self->writing_ = false;
      self->current_.reset();
      co_return;
    }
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

}  // namespace corvelo
