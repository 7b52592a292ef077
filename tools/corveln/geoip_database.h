#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

struct GeoIPTag;

namespace corveln {

// A legacy country database (GeoIP .dat), held in memory for the life of the process.
class GeoipDatabase {
 public:
  // Throws std::runtime_error when the file cannot be opened as a country database.
  explicit GeoipDatabase(const std::filesystem::path& file);
  ~GeoipDatabase();
  GeoipDatabase(const GeoipDatabase&) = delete;
  GeoipDatabase& operator=(const GeoipDatabase&) = delete;

  // Two-letter upper-case country code of an IPv4 address (host byte order), "" if unknown.
  // Safe from any thread: the lookup keeps its state on the caller's stack.
  std::string country_of(std::uint32_t ipv4) const;

 private:
  GeoIPTag* db_;
};

}  // namespace corveln
