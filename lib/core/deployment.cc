/*
 * Loads the deployment settings once from a JSON object file and answers typed lookups with
 * caller-given fallbacks. The file comes from CORVELO_DEPLOYMENT or else the first shipped file
 * found; when it is not the shipped file, keys it lacks or holds in another kind are taken from
 * the shipped one and raised as start notices. An unreadable or malformed file gives an empty
 * Deployment, so every lookup answers its fallback; ScopedDeployment replaces the instance for
 * tests.
 */
#include "lib/core/deployment.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "common/private_files.h"
#include "corvelo_build_paths.h"
#include "embedding/engine.h"
#include "lib/core/json_depth.h"
#include "lib/core/log.h"
#include "lib/core/start_notices.h"

namespace corvelo {
namespace fs = std::filesystem;

namespace {

void reportFallback(const std::string& source, const std::string& reason) {
  logLine("Deployment file " + source + " " + reason + "; using built-in empty values");
}

const Deployment*& overrideSlot() {
  static const Deployment* installed = nullptr;
  return installed;
}

}  // namespace

// An installed override is checked on every call, so it takes effect even after the file was
// loaded; the file itself is loaded at most once.
const Deployment& Deployment::instance() {
  if (const Deployment* installed = overrideSlot()) return *installed;
  static const Deployment deployment = load();
  return deployment;
}

ScopedDeployment::ScopedDeployment(Deployment deployment)
    : deployment_(std::move(deployment)), previous_(overrideSlot()) {
  overrideSlot() = &deployment_;
}

ScopedDeployment::~ScopedDeployment() {
  overrideSlot() = previous_;
}

Deployment Deployment::fromJson(nlohmann::json values) {
  Deployment deployment;
  // A non-object leaves values_ and source_ empty, the same as a file that failed.
  if (values.is_object()) {
    deployment.values_ = std::move(values);
    deployment.source_ = "(code)";
  }
  return deployment;
}

std::vector<fs::path> Deployment::candidatePaths() {
  if (const char* env = std::getenv("CORVELO_DEPLOYMENT"); env && *env) {
    // The operator's replacement wins outright; a broken one is not silently skipped.
    return {fs::path(env)};
  }
  return shippedPaths();
}

std::vector<fs::path> Deployment::shippedPaths() {
  std::vector<fs::path> paths;
  const std::string exeDir = embedding::Project::currentExecutableDir();
  // The copy installed next to the executable comes first, so it wins when both exist.
  if (!exeDir.empty()) paths.push_back(fs::path(exeDir) / "data/assets/deployment.json");
#ifdef CORVELO_SOURCE_ASSETS_DIR
  paths.push_back(fs::path(CORVELO_SOURCE_ASSETS_DIR) / "deployment.json");
#endif
  return paths;
}

Deployment Deployment::load() {
  const auto paths = candidatePaths();
  // With a single path, as for CORVELO_DEPLOYMENT, that path is always read, so a missing
  // replacement is reported by fromFile.
  for (size_t i = 0; i < paths.size(); ++i) {
    std::error_code ec;
    // Only the last place is reported when missing: the earlier ones are optional.
    if (i + 1 < paths.size() && !fs::exists(paths[i], ec)) continue;
    Deployment deployment = fromFile(paths[i]);
    const auto shipped = shippedPaths();
    auto found = std::find_if(shipped.begin(), shipped.end(),
                              [&](const fs::path& p) { return fs::exists(p, ec); });
    // Merges only a loaded file that is not the first existing shipped file; a shipped file loaded
    // directly is that file, so it is never merged with itself.
    if (!deployment.source_.empty() && found != shipped.end() &&
        !fs::equivalent(*found, paths[i], ec))
      deployment.keepShippedKinds(fromFile(*found));
    return deployment;
  }
  // Reached only when there is no candidate path at all, since the last one is always read.
  reportFallback("(none)", "was not found");
  return Deployment();
}

namespace {

// The kinds a value is checked by; all numbers are one kind.
std::string kindOf(const nlohmann::json& value) {
  // E.g. a shipped 30 and a loaded 30.5 are both "number", so the loaded value stays.
  return value.is_number() ? "number" : value.type_name();
}

// One notice per kind of finding, naming every key of it.
void noticeKeys(const char* key, const std::vector<std::string>& keys, const std::string& file) {
  if (keys.empty()) return;
  std::string names;
  // Keys are joined with ", ", e.g. "a, b".
  for (const auto& k : keys) names += (names.empty() ? "" : ", ") + k;
  start_notices::add({key, {{"file", file}, {"key", names}}});
}

}  // namespace

void Deployment::keepShippedKinds(const Deployment& shipped) {
  std::vector<std::string> missing, wrongKind;
  // Only the shipped file's keys are checked; extra keys of the loaded file are kept as they are.
  for (const auto& [key, value] : shipped.values_.items()) {
    auto it = values_.find(key);
    if (it == values_.end()) {
      logLine("Deployment file " + source_ + ": \"" + key +
              "\" is missing; using the shipped value");
      missing.push_back(key);
    } else if (kindOf(*it) != kindOf(value)) {
      logLine("Deployment file " + source_ + ": \"" + key + "\" holds a " + kindOf(*it) +
              " where a " + kindOf(value) + " belongs; using the shipped value");
      wrongKind.push_back(key);
    } else {
      continue;
    }
    values_[key] = value;
  }
  noticeKeys("start_notices.deployment_missing", missing, source_);
  noticeKeys("start_notices.deployment_wrong_type", wrongKind, source_);
}

Deployment Deployment::fromFile(const fs::path& path) {
  // Never waits on a FIFO or a device named in the file's place.
  std::string text;
  if (private_files::readRegularFile(path.string(), text) != 0) {
    reportFallback(path.string(), "could not be read");
    return Deployment();
  }
  return fromText(text, path.string());
}

Deployment Deployment::fromText(const std::string& text, const std::string& source) {
  Deployment deployment;
  nlohmann::json parsed = parseBoundedJson(text);
  // A discarded value marks text that did not parse.
  if (parsed.is_discarded()) {
    reportFallback(source, "is not valid JSON");
    return deployment;
  }
  if (!parsed.is_object()) {
    reportFallback(source, "is not a JSON object");
    return deployment;
  }
  deployment.values_ = std::move(parsed);
  deployment.source_ = source;
  return deployment;
}

std::string Deployment::string(const std::string& key, const std::string& fallback) const {
  auto it = values_.find(key);
  return it != values_.end() && it->is_string() ? it->get<std::string>() : fallback;
}

int64_t Deployment::integer(const std::string& key, int64_t fallback) const {
  auto it = values_.find(key);
  // Only JSON integers count: 3.5 answers the fallback, not 3.
  return it != values_.end() && it->is_number_integer() ? it->get<int64_t>() : fallback;
}

double Deployment::number(const std::string& key, double fallback) const {
  auto it = values_.find(key);
  // Any JSON number counts, so an integer 3 answers 3.0.
  return it != values_.end() && it->is_number() ? it->get<double>() : fallback;
}

bool Deployment::boolean(const std::string& key, bool fallback) const {
  auto it = values_.find(key);
  return it != values_.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::vector<std::string> Deployment::strings(const std::string& key) const {
  std::vector<std::string> out;
  auto it = values_.find(key);
  // A missing key or a non-array gives an empty list; non-string items are skipped, so ["a", 1]
  // gives just "a".
  if (it == values_.end() || !it->is_array()) return out;
  for (const auto& item : *it) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace corvelo
