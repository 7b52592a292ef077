/*
 * Wraps a legacy GeoIP handle that is opened with the whole file cached in memory, checked to be a
 * country edition and closed in the destructor.
 */
#include "tools/corveln/geoip_database.h"

#include <GeoIP.h>

#include <stdexcept>

namespace corveln {

GeoipDatabase::GeoipDatabase(const std::filesystem::path& file) {
  if (!std::filesystem::is_regular_file(file))
    throw std::runtime_error("geo-IP database not found: " + file.string());
  db_ = GeoIP_open(file.c_str(), GEOIP_MEMORY_CACHE | GEOIP_SILENCE);
  if (!db_) throw std::runtime_error("cannot open geo-IP database: " + file.string());
  const unsigned char edition = GeoIP_database_edition(db_);
  if (edition != GEOIP_COUNTRY_EDITION) {
    // The destructor does not run when the constructor throws, so the handle is freed here.
    GeoIP_delete(db_);
    throw std::runtime_error("not an IPv4 country database: " + file.string());
  }
}

GeoipDatabase::~GeoipDatabase() {
  GeoIP_delete(db_);
}

std::string GeoipDatabase::country_of(std::uint32_t ipv4) const {
  GeoIPLookup lookup{};
  const char* code = GeoIP_country_code_by_ipnum_gl(db_, ipv4, &lookup);
  return code ? std::string(code) : std::string();
}

}  // namespace corveln
