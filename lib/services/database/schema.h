#pragma once

#include <string>

#include "lib/services/database/sqlite_connection.h"

namespace corvelo::database {

inline constexpr int kSchemaVersion = 12;

// Creation hook of a new notebook file: every table, index and default row of the current
// schema, written inside the caller's transaction with one shared creation time.
void createSchema(SqliteConnection& db, int version);

// Upgrade of a file of an older version (1 to 11), inside the caller's transaction: the tables
// and columns it lacks are added (a column with its default, a time column set to now) and the
// indexes made. Throws when the file cannot be brought up to date.
void upgradeSchema(SqliteConnection& db);

bool tableExists(SqliteConnection& db, const std::string& table);

// On-demand tables for files made without them.
void createMarkdownsTableIfMissing(SqliteConnection& db);
void createTextTablesIfMissing(SqliteConnection& db);

}  // namespace corvelo::database
