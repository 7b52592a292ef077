/*
 * Finds the deployment file and pulls the start-token key out of it, turning every failure into a
 * runtime_error that names the file.
 */
#include "tools/corveln/deployment_key.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace corveln {

std::filesystem::path deployment_file_path(const std::filesystem::path& executable) {
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv("CORVELO_DEPLOYMENT"); env && *env) return env;
  return executable.parent_path().parent_path() / "data" / "assets" / "deployment.json";
}

StartTokenKey load_start_token_key(const std::filesystem::path& deployment_file) {
  std::ifstream in(deployment_file);
  if (!in) throw std::runtime_error("cannot read deployment file " + deployment_file.string());
  // With exceptions off, bad JSON yields a discarded value instead of throwing, and that is
  // checked next.
  nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    throw std::runtime_error("deployment file is not a JSON object: " + deployment_file.string());
  auto it = doc.find("startTokenKey");
  if (it == doc.end() || !it->is_string())
    throw std::runtime_error("deployment file has no startTokenKey: " + deployment_file.string());
  try {
    return parse_start_token_key(it->get<std::string>());
  } catch (const StartTokenError& e) {
    throw std::runtime_error(std::string(e.what()) + " in " + deployment_file.string());
  }
}

}  // namespace corveln
