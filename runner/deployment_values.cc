/*
 * Finds the deployment file and reads one text value from it. filePath prefers a non-empty
 * environment override and otherwise resolves data/assets/deployment.json beside the executable
 * found through /proc/self/exe. stringValue calls filePath on every lookup, reads the file with a
 * size bound, parses it as a JSON object and returns the named string, throwing std::runtime_error
 * at each failing step.
 */
#include "runner/deployment_values.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/private_files.h"

namespace deployment_values {

std::string filePath() {
  if (const char* named = std::getenv("CORVELO_DEPLOYMENT"); named != nullptr && *named != '\0') {
    return named;
  }
  char buffer[4096];
  // readlink writes no terminating null, so the returned length bounds the string built below.
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length <= 0) throw std::runtime_error("Cannot find the executable's folder");
  std::filesystem::path exe(std::string(buffer, static_cast<size_t>(length)));
  return (exe.parent_path() / "data" / "assets" / "deployment.json").string();
}

std::string stringValue(const std::string& key) {
  const std::string path = filePath();
  // Far above any deployment file; what is no regular file there is not waited on.
  constexpr std::size_t kBound = std::size_t{4} << 20;
  std::string text;
  if (const int error = private_files::readRegularFile(path, text, {kBound}); error != 0) {
    throw std::runtime_error("Cannot read deployment file " +
                             private_files::describeReadFailure(path, error));
  }
  // With exceptions off, bad JSON yields a discarded value instead of throwing, which the next
  // check catches.
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    throw std::runtime_error("Deployment file is not a JSON object: " + path);
  }
  auto entry = document.find(key);
  if (entry == document.end() || !entry->is_string()) {
    throw std::runtime_error("Deployment value missing: " + key);
  }
  return entry->get<std::string>();
}

}  // namespace deployment_values
