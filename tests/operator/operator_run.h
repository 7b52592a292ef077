#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/temp_dir.h"
#include "tests/tools/child_process.h"

namespace corvelo::testing {

// The built corvelo-operator, started (on free ports unless the arguments say otherwise) with
// its deployment file and output in a temporary folder; killed when the object dies.
class OperatorRun {
 public:
  explicit OperatorRun(std::vector<std::string> arguments = {});

  const std::filesystem::path& deploymentFile() const { return deploymentFile_; }
  // The deployment values it wrote.
  const nlohmann::json& deployment() const { return deployment_; }
  std::string value(const std::string& key) const { return deployment_.value(key, ""); }
  std::string output() const { return process_->output(); }
  pid_t pid() const { return process_->pid(); }
  ChildProcess& process() { return *process_; }

  // The process ids whose parent is the operator.
  std::vector<pid_t> children() const;

 private:
  TempDir dir_;
  std::filesystem::path deploymentFile_;
  std::unique_ptr<ChildProcess> process_;
  nlohmann::json deployment_;
};

// Whether a process of that id is still there (a zombie counts as gone).
bool processAlive(pid_t pid);

}  // namespace corvelo::testing
