#pragma once

#include <string>

#include "lib/services/database/sqlite_connection.h"

namespace corvelo::database {

inline constexpr int kSchemaVersion = 12;

// Creation hook of a new notebook file: every table, index and default row of the current
// schema, written inside the caller's transaction with one shared creation time.
void createSchema(SqliteConnection& db, int version);

bool tableExists(SqliteConnection& db, const std::string& table);

// On-demand tables for files made without them.
void createMarkdownsTableIfMissing(SqliteConnection& db);
void createTextTablesIfMissing(SqliteConnection& db);

}  // namespace corvelo::database
