#include "process_test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include "corvelo_build_paths.h"
#include "corvelo_test_programs.h"

namespace process_test {

std::filesystem::path placeChild(const std::filesystem::path& folder, const std::string& name) {
  std::filesystem::create_directories(folder);
  auto path = folder / name;
  // create_symlink throws if the path exists, so callers clear the folder before placing the same
  // name again.
  std::filesystem::create_symlink(PROCESS_TEST_CHILD, path);
  return path;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::vector<std::string>> records(const std::filesystem::path& folder) {
  std::vector<std::vector<std::string>> all;
  // A missing record.txt reads as an empty string and yields no records.
  std::istringstream lines(readFile(folder / "record.txt"));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream parts(line);
    while (std::getline(parts, field, '\t')) fields.push_back(field);
    all.push_back(fields);
  }
  return all;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last check after the deadline, so a condition that became true during the final sleep
  // still counts.
  return condition();
}

void useRepositoryDeployment() {
  setenv("CORVELO_DEPLOYMENT", CORVELO_SOURCE_DIR "/assets/deployment.json", 1);
}

}  // namespace process_test
