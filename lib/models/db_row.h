#pragma once
// Rows as the store hands them to models, with no tie to the store's connection.

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvelo::database {

// A row handed to callers: column names in the order SQLite gives them.
using DbRow = nlohmann::ordered_json;

// A field of a row as conversions read it, without copying it out of the statement.
struct Field {
  enum class Kind { Missing, Null, Integer, Real, Text, Blob, Other };
  Kind kind = Kind::Missing;
  std::int64_t integer = 0;
  std::string_view text;  // a text's bytes, or a blob's
};

}  // namespace corvelo::database
