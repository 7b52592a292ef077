#include "lib/services/database/notebook_store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "lib/models/date_time.h"
#include "lib/services/database/schema.h"
#include "lib/services/database/search_text.h"
#include "lib/services/database/uuid.h"
#include "lib/utils/private_paths.h"

namespace fs = std::filesystem;

namespace corvelo::database {

namespace {

// UTF-16 code units of UTF-8 text, so that paths sort as the app has always sorted them;
// bytes that are not UTF-8 stand for themselves.
std::u16string utf16Units(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    int length = byte < 0x80           ? 1
                 : (byte >> 5) == 0x6  ? 2
                 : (byte >> 4) == 0xe  ? 3
                 : (byte >> 3) == 0x1e ? 4
                                       : 0;
    char32_t code = 0;
    bool valid = length > 0 && i + length <= text.size();
    if (valid) {
      code = length == 1 ? byte : byte & (0x7f >> length);
      for (int k = 1; k < length; ++k) {
        auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xc0) != 0x80) {
          valid = false;
          break;
        }
        code = (code << 6) | (next & 0x3f);
      }
    }
    if (!valid) {
      out.push_back(byte);
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xd800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + (code & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return out;
}

// The file name without the notebook extension, so that id + extension names this very file
// again (the file ".covdata" is the notebook "").
std::string baseNameWithoutExtension(const std::string& path, const std::string& extension) {
  std::string name = fs::path(path).filename().string();
  if (!name.ends_with(extension)) return name;
  return name.substr(0, name.size() - extension.size());
}

std::string joinPath(const std::string& a, const std::string& b) {
  return (fs::path(a) / b).string();
}

}  // namespace

void NotebookStore::checkNotebookName(const std::string& name) {
  // The name only ever reaches the file system with ".covdata" after it, so inner dots are
  // harmless ("Work..2024" is a notebook a user may have); a separator or NUL is not, and
  // ".." is refused as the one name that reads as a step out of the folder.
  if (name.find('/') != std::string::npos || name == ".." ||
      name.find('\0') != std::string::npos) {
    throw std::invalid_argument(
        "Invalid notebook name: a notebook name must not contain \"/\" or a NUL character, "
        "nor be \"..\"");
  }
}

std::string NotebookStore::notebookFolderIn(const std::string& supportFolder) {
  return joinPath(joinPath(supportFolder, "corvelo"), "conversations");
}

bool NotebookStore::initialize(const std::string& supportFolder) {
  const std::string appFolder = joinPath(supportFolder, "corvelo");
  basePath_ = notebookFolderIn(supportFolder);
  // Read once per folder: the pages that set the store up before each of their operations
  // find the record in memory, kept in step with the file by every save.
  if (const std::string record = joinPath(appFolder, NotebookCheckRecord::kFileName);
      record != checks_.path()) {
    checks_.load(record);
    damagedVerdicts_.clear();
  }
  currentNotebookId_ = "Default";
  return initializeLocal();
}

std::vector<std::string> NotebookStore::listNotebookFiles() const {
  std::vector<std::string> paths;
  std::error_code ec;
  for (fs::directory_iterator it(*basePath_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string path = it->path().string();
    if (path.ends_with(kExtension)) paths.push_back(std::move(path));
  }
  if (ec) throw PathError(PathKind::folder, "cannot list the notebooks folder", *basePath_, ec);
  return paths;
}

bool NotebookStore::initializeLocal() {
  closeCurrentDatabase();
  if (!basePath_) throw std::runtime_error("Database path not initialized");
  makePrivateFolder(fs::path(*basePath_).parent_path());
  makePrivateFolder(*basePath_);
  auto paths = listNotebookFiles();
  bool createdFirst = false;
  if (paths.empty()) {
    createdFirst = initFirstDatabase();
    paths = listNotebookFiles();
  }
  std::vector<std::pair<std::u16string, std::string>> keyed;
  keyed.reserve(paths.size());
  for (auto& path : paths) keyed.emplace_back(utf16Units(path), std::move(path));
  std::sort(keyed.begin(), keyed.end());
  notebooks_.clear();
  damaged_.clear();
  for (const auto& [key, path] : keyed) {
    const std::string id = baseNameWithoutExtension(path, kExtension);
    std::optional<FileProblem> problem;
    try {
      problem = problemOf(path);
    } catch (const std::exception& e) {
      // Locked by another program just now: listed, and checked when it is opened.
      if (!isBusyError(e)) throw;
    }
    if (problem)
      damaged_.push_back({id, fs::path(path).filename().string(), problem->reason, problem->kind});
    else
      putNotebook(Notebook::local(id));
  }
  // Only damaged files: a notebook of its own lets the pages work, the others stay as they are.
  // A damaged "Default" is kept aside as it is (its journal with it, which must never reach the
  // new file) to make room for the new one.
  const std::string defaultFile = joinPath(*basePath_, std::string("Default") + kExtension);
  if (notebooks_.empty()) {
    auto damagedDefault = std::find_if(damaged_.begin(), damaged_.end(),
                                       [](const DamagedNotebook& d) { return d.id == "Default"; });
    if (damagedDefault != damaged_.end()) damagedDefault->keptAs = setDamagedAside(defaultFile);
    if (!fs::exists(defaultFile)) createdFirst = initFirstDatabase() || createdFirst;
  }
  checks_.save();
  return createdFirst;
}

std::optional<FileProblem> NotebookStore::problemOf(const std::string& path) {
  auto stamp = FileStamp::of(path);
  if (!stamp) return FileProblem{NotebookProblem::unreadable, "it cannot be read"};
  const std::string name = fs::path(path).filename().string();
  if (checks_.passed(name, *stamp)) return std::nullopt;
  auto known = damagedVerdicts_.find(path);
  if (known != damagedVerdicts_.end() && known->second.stamp == *stamp)
    return known->second.problem;
  auto problem = notebookFileProblem(path);
  if (problem) {
    checks_.forget(name);
    damagedVerdicts_[path] = Verdict{*stamp, *problem};
  } else {
    damagedVerdicts_.erase(path);
    checks_.rememberPassed(name, *stamp);
  }
  return problem;
}

void NotebookStore::rememberSound(const std::string& path) {
  if (auto stamp = FileStamp::of(path)) {
    checks_.rememberPassed(fs::path(path).filename().string(), *stamp);
    checks_.save();
  }
}

std::string NotebookStore::setDamagedAside(const std::string& path) {
  const fs::path folder = fs::path(*basePath_).parent_path() / "damaged_notebooks";
  try {
    makePrivateFolder(folder);
  } catch (const std::exception&) {
    return "";
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const std::string stem = fs::path(path).stem().string() + "." + std::to_string(ms);
  fs::path aside = folder / (stem + kExtension);
  for (int n = 2; fs::exists(aside); ++n)
    aside = folder / (stem + "-" + std::to_string(n) + kExtension);
  // The file goes with its journal: one left behind would be played into the new notebook.
  std::vector<std::pair<std::string, std::string>> moved;
  for (const char* companion : {"", "-journal", "-wal", "-shm"}) {
    const std::string from = path + companion, to = aside.string() + companion;
    std::error_code ec;
    if (*companion && !fs::exists(from, ec)) continue;
    fs::rename(from, to, ec);
    if (ec) {
      for (const auto& [back, done] : moved) fs::rename(done, back, ec);
      return "";
    }
    moved.emplace_back(from, to);
  }
  damagedVerdicts_.erase(path);
  checks_.forget(fs::path(path).filename().string());
  return aside.string();
}

bool NotebookStore::initFirstDatabase() {
  // A first run that fails leaves the folder as it is; callers see an empty list.
  try {
    createNotebook(Notebook::local("Default"));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void NotebookStore::putNotebook(const Notebook& notebook) {
  auto it = std::find_if(notebooks_.begin(), notebooks_.end(),
                         [&](const Notebook& n) { return n.id == notebook.name; });
  if (it != notebooks_.end()) {
    *it = notebook;
  } else {
    notebooks_.push_back(notebook);
  }
}

std::vector<Notebook> NotebookStore::getNotebooks() const {
  if (!basePath_) throw std::runtime_error("Database path not initialized");
  return notebooks_;
}

std::string NotebookStore::createNotebook(const Notebook& notebook) {
  return createLocalNotebook(notebook.name).name;
}

Notebook NotebookStore::createLocalNotebook(const std::string& name) {
  if (!basePath_) throw std::runtime_error("Database path not initialized");
  checkNotebookName(name);
  const std::string now = nowText();
  Notebook notebook = Notebook::local(name);
  putNotebook(notebook);
  // A new file gets its schema and its root item together, so a kill in between cannot leave
  // a notebook without a root.
  switchDatabase(name, [&now](SqliteConnection& db) {
    db.execute(
        "INSERT INTO titleitems (id, title, content, tags, is_folder, parent_id, created_at, "
        "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {newUuid(), std::string("Default"), std::string(), std::string(), std::int64_t{0},
         std::string("0"), now, now});
  });
  return notebook;
}

void NotebookStore::selectNotebook(const Notebook& notebook) {
  if (notebook.id.empty()) return;
  switchDatabase(notebook.name);
}

void NotebookStore::initializeNotebookDb(const std::string& name) {
  switchDatabase(name);
}

void NotebookStore::closeCurrentDatabase() {
  if (!currentDatabase_ || !currentDatabase_->isOpen()) return;
  currentDatabase_->close();
  // What this store wrote through SQLite needs no second check at the next scan.
  rememberSound(currentDatabase_->path());
  currentDatabase_.reset();
  currentNotebookId_.reset();
}

SqliteConnection& NotebookStore::switchDatabase(
    const std::string& notebookId, const std::function<void(SqliteConnection&)>& alongOpen) {
  if (currentDatabase_ && currentDatabase_->isOpen() && currentNotebookId_ == notebookId) {
    if (alongOpen) currentDatabase_->transaction([&] { alongOpen(*currentDatabase_); });
    return *currentDatabase_;
  }
  checkNotebookName(notebookId);
  if (!basePath_) throw std::runtime_error("Database path not initialized");
  closeCurrentDatabase();
  currentDatabase_ = openNotebookFile(joinPath(*basePath_, notebookId + kExtension), alongOpen);
  currentNotebookId_ = notebookId;
  return *currentDatabase_;
}

std::unique_ptr<SqliteConnection> NotebookStore::openNotebookFile(
    const std::string& path, const std::function<void(SqliteConnection&)>& alongOpen) {
  // A new file is the user's alone from its first byte; SQLite's journal takes its mode.
  const bool created = createPrivateFile(path);
  bool readOnly = false;
  if (!created) {
    if (auto problem = problemOf(path)) {
      const std::string file = fs::path(path).filename().string();
      throw NotebookDamagedError(
          {baseNameWithoutExtension(path, kExtension), file, problem->reason, problem->kind});
    }
    // Told by the mode the user gave the file, not by whether a write would be let through:
    // the app never writes into what its owner made read-only.
    struct stat info {};
    readOnly = ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IWUSR) == 0;
  }
  try {
    return prepareNotebookFile(path, alongOpen, readOnly);
  } catch (...) {
    // A file made just now and left empty by the failure would read as damaged later.
    std::error_code ec;
    if (created && fs::file_size(path, ec) == 0 && !ec) fs::remove(path, ec);
    throw;
  }
}

namespace {

// An older file that could not be brought up to date; the reason in words.
struct UpgradeFailed {
  std::string reason;
};

}  // namespace

std::unique_ptr<SqliteConnection> NotebookStore::prepareNotebookFile(
    const std::string& path, const std::function<void(SqliteConnection&)>& alongOpen,
    bool readOnly, const std::string& notUpgraded) {
  if (readOnly) {
    auto db = std::make_unique<SqliteConnection>(path, SqliteConnection::Access::readOnly);
    try {
      db->query("SELECT count(*) FROM sqlite_master");
    } catch (const SqliteError& error) {
      if (error.code() != SQLITE_READONLY_ROLLBACK) throw;
      // A crash left a journal that only a write could roll back: the file stays as it is and
      // is browsed as that rollback would leave it, from a private copy.
      RolledBackCopy copy(path);
      if (!copy.made()) throw;
      db = std::make_unique<SqliteConnection>(copy.path().string(),
                                              SqliteConnection::Access::readOnly);
      db->query("SELECT count(*) FROM sqlite_master");
    }
    db->refuseWritesBecause(notUpgraded);
    // A write asked for along the open is refused like any other.
    if (alongOpen) db->transaction([&] { alongOpen(*db); });
    return db;
  }
  auto db = std::make_unique<SqliteConnection>(path);
  // A kill at any point leaves either the old file or the whole new schema.
  db->exec("PRAGMA synchronous = FULL");
  try {
    db->transaction([&] {
      auto row = db->queryOne("PRAGMA user_version");
      std::int64_t version = row ? row->front().get<std::int64_t>() : 0;
      if (version == 0) {
        createSchema(*db, kSchemaVersion);
      } else if (version < kSchemaVersion) {
        try {
          upgradeSchema(*db);
        } catch (const std::exception& e) {
          // Another program's lock is waited out by the caller, not taken for an old file.
          if (isBusyError(e)) throw;
          throw UpgradeFailed{e.what()};
        }
      }
      // A newer version's file keeps its stamp: its own app's upgrades must not run again.
      if (version < kSchemaVersion) {
        db->exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
      }
      // Reading the schema now reports a damaged file at open rather than halfway through.
      db->query("SELECT count(*) FROM sqlite_master");
      if (alongOpen) alongOpen(*db);
    });
  } catch (const UpgradeFailed& failure) {
    // Rolled back whole: the file stays as it was and is browsed as it is.
    db.reset();
    return prepareNotebookFile(path, alongOpen, true, failure.reason);
  }
  try {
    prepareSearchText(*db);
  } catch (const SqliteError&) {
    // A file that takes no writes still opens; its search reports the failure.
  }
  return db;
}

SqliteConnection& NotebookStore::selectedDatabase() {
  if (!currentDatabase_ || !currentDatabase_->isOpen() || !currentNotebookId_) {
    throw std::runtime_error("No database selected");
  }
  return switchDatabase(*currentNotebookId_);
}

}  // namespace corvelo::database
