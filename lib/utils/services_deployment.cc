/*
 * Reads a JSON deployment file once per process and answers lookups of its top-level text values.
 * readDeployment picks the file, and servicesDeploymentValue caches the parsed object behind
 * call_once, so later calls never touch the disk.
 */
#include "lib/utils/services_deployment.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>

namespace corvelo {
namespace {

nlohmann::json readDeployment() {
  namespace fs = std::filesystem;
  std::vector<fs::path> candidates;
  // A set variable is the only path tried; otherwise the executable's data/assets folder comes
  // before the source assets folder.
  if (const char* env = std::getenv("CORVELO_DEPLOYMENT"); env && *env) {
    candidates.emplace_back(env);
  } else {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) candidates.push_back(exe.parent_path() / "data" / "assets" / "deployment.json");
    candidates.emplace_back(std::string(CORVELO_SOURCE_ASSETS_DIR) + "/deployment.json");
  }
  for (const auto& path : candidates) {
    std::ifstream in(path);
    if (!in) continue;
    // Parsing with exceptions off turns bad JSON into a non-object, so the first readable file
    // ends the search even when malformed.
    auto json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_object()) return json;
    std::cerr << "Deployment file " << path.string() << " is not a JSON object" << std::endl;
    return nlohmann::json::object();
  }
  return nlohmann::json::object();
}

}  // namespace

std::string servicesDeploymentValue(const std::string& key) {
  static std::once_flag once;
  static nlohmann::json values;
  std::call_once(once, [] { values = readDeployment(); });
  auto it = values.find(key);
  // A missing key and a non-text value such as a number both give "".
  if (it == values.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace corvelo
