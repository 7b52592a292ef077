#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvelo {

// The deployment values: the operator's addresses and the built-in keys and codes, from one
// flat JSON object. The file is found, in this order: the path in the environment variable
// CORVELO_DEPLOYMENT; "data/assets/deployment.json" beside the running executable; the
// source tree's assets (builds and tests run in place). A file that is missing, not JSON or
// not an object never stops the app: one line on standard error, and every value falls back
// to empty. A replacement named by the variable that lacks a key of the shipped file, or holds
// a value of another kind there, gets the shipped value for that key, said on standard error
// and as a start notice naming the key and the file.
class Deployment {
 public:
  // The process's values, read once on first use (or the ones a ScopedDeployment installed).
  static const Deployment& instance();

  // Finds and reads the file now (what instance() does once).
  static Deployment load();
  static Deployment fromFile(const std::filesystem::path& path);
  // source names the text in the error line.
  static Deployment fromText(const std::string& text, const std::string& source);
  // Values made in code (tests pointing the app at loopback servers on ephemeral ports).
  // Anything but an object gives empty values.
  static Deployment fromJson(nlohmann::json values);

  // Missing keys and values of another type give the fallback.
  std::string string(const std::string& key, const std::string& fallback = "") const;
  int64_t integer(const std::string& key, int64_t fallback = 0) const;
  double number(const std::string& key, double fallback = 0) const;
  bool boolean(const std::string& key, bool fallback = false) const;
  std::vector<std::string> strings(const std::string& key) const;
  bool contains(const std::string& key) const { return values_.contains(key); }

  const nlohmann::json& values() const { return values_; }
  // The file the values came from ("" when none was read).
  const std::string& source() const { return source_; }

  // Where load() looks, in order (for diagnostics and tests).
  static std::vector<std::filesystem::path> candidatePaths();
  // Where the file shipped with the app is looked for, in order.
  static std::vector<std::filesystem::path> shippedPaths();

  // Every key of `shipped` that these values lack or hold with another kind of value takes
  // the shipped value; each is reported (standard error, start notice) against source().
  void keepShippedKinds(const Deployment& shipped);

 private:
  Deployment() = default;
  nlohmann::json values_ = nlohmann::json::object();
  std::string source_;
};

// Makes instance() answer other values for as long as it lives (tests). Nests.
class ScopedDeployment {
 public:
  explicit ScopedDeployment(Deployment deployment);
  ~ScopedDeployment();
  ScopedDeployment(const ScopedDeployment&) = delete;
  ScopedDeployment& operator=(const ScopedDeployment&) = delete;

 private:
  Deployment deployment_;
  const Deployment* previous_;
};

inline std::string deploymentString(const std::string& key, const std::string& fallback = "") {
  return Deployment::instance().string(key, fallback);
}
inline int64_t deploymentInt(const std::string& key, int64_t fallback = 0) {
  return Deployment::instance().integer(key, fallback);
}
inline bool deploymentBool(const std::string& key, bool fallback = false) {
  return Deployment::instance().boolean(key, fallback);
}
inline std::vector<std::string> deploymentStrings(const std::string& key) {
  return Deployment::instance().strings(key);
}

}  // namespace corvelo
