/*
 * Test helpers for the store: StoreFolder reads and writes raw bytes in the notebook folder under
 * a temporary support folder, Inspect runs one-value queries on a connection of its own, and
 * makeRawDatabase builds a notebook file with a chosen schema version without going through the
 * store. Writers create the notebook folder first, so they work before the store has ever run.
 */
#include "store_fixture.h"

#include <fstream>
#include <sstream>

namespace corvelo::store_testing {

std::vector<std::string> notebookIds(const std::vector<Notebook>& notebooks) {
  std::vector<std::string> ids;
  for (const auto& notebook : notebooks) ids.push_back(notebook.id);
  return ids;
}

void StoreFolder::touch(const std::string& fileName) const {
  // Goes through writeBytes so the notebook folder is created too.
  writeBytes(fileName, "");
}

void StoreFolder::writeBytes(const std::string& fileName, const std::string& bytes) const {
  // fileName is joined below the notebook folder and may climb out with "..", which is how a
  // neighbouring folder such as unsaved_documents is reached.
  std::filesystem::create_directories(notebooks());
  std::ofstream out(notebooks() / fileName, std::ios::binary);
  out << bytes;
}

std::string StoreFolder::readBytes(const std::string& fileName) const {
  // A missing file gives an empty string, because nothing can be read from the unopened stream.
  std::ifstream in(notebooks() / fileName, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::int64_t Inspect::integer(const std::string& sql, const std::vector<database::SqlArg>& args) {
  auto row = db_.queryOne(sql, args);
  // Reads the first column of the single row that queryOne returns.
  return row->front().get<std::int64_t>();
}

std::string Inspect::text(const std::string& sql, const std::vector<database::SqlArg>& args) {
  auto row = db_.queryOne(sql, args);
  return row->front().get<std::string>();
}

void makeRawDatabase(const std::filesystem::path& path, int userVersion, const std::string& sql) {
  std::filesystem::create_directories(path.parent_path());
  database::SqliteConnection db(path.string());
  if (!sql.empty()) db.exec(sql);
  db.exec("PRAGMA user_version = " + std::to_string(userVersion));
}

}  // namespace corvelo::store_testing
