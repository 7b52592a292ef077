#pragma once

#include <filesystem>
#include <string>

#include "fixtures/temp_dir.h"
#include "lib/services/database/notebook_store.h"
#include "lib/services/database/sqlite_connection.h"

namespace corvelo::store_testing {

// A temporary support folder and the notebook folder inside it.
class StoreFolder {
 public:
  const std::filesystem::path& support() const { return dir_.path(); }
  std::filesystem::path notebooks() const { return dir_.path() / "corvelo" / "conversations"; }
  std::filesystem::path file(const std::string& notebook) const {
    return notebooks() / (notebook + ".covdata");
  }
  // Creates the notebook folder and an empty file of that name.
  void touch(const std::string& fileName) const;
  void writeBytes(const std::string& fileName, const std::string& bytes) const;
  std::string readBytes(const std::string& fileName) const;

 private:
  testing::TempDir dir_;
};

// A second, independent connection for looking into a notebook file.
class Inspect {
 public:
  explicit Inspect(const std::filesystem::path& file) : db_(file.string()) {}
  std::int64_t integer(const std::string& sql, const std::vector<database::SqlArg>& args = {});
  std::string text(const std::string& sql, const std::vector<database::SqlArg>& args = {});
  database::SqliteConnection& db() { return db_; }

 private:
  database::SqliteConnection db_;
};

// The ids of the notebooks, in their order.
std::vector<std::string> notebookIds(const std::vector<Notebook>& notebooks);

// Makes a notebook file at `path` with a chosen user_version and optional SQL, outside the store.
void makeRawDatabase(const std::filesystem::path& path, int userVersion,
                     const std::string& sql = "");

}  // namespace corvelo::store_testing
