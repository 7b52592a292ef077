/*
 * Starts the operator binary with a deployment-file option put ahead of the caller's arguments,
 * waits for that file, and parses it as JSON. It also scans /proc for the operator's child
 * processes and checks whether a process still lives. Both scans use readStat, which takes the
 * state letter and the parent id from a process's stat line.
 */
#include "operator/operator_run.h"


#include <fstream>
#include <sstream>
#include <thread>
#include "corvelo_test_programs.h"

namespace corvelo::testing {
namespace fs = std::filesystem;

namespace {

// Fields of /proc/PID/stat after the command in parentheses: state, then the parent's id.
bool readStat(pid_t pid, char& state, pid_t& parent) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may itself hold spaces or ')', so the fields are read after
  // the last ')'; a stat file that is gone gives empty text and false.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(text.substr(close + 1));
  return static_cast<bool>(rest >> state >> parent);
}

}  // namespace

OperatorRun::OperatorRun(std::vector<std::string> arguments)
    : deploymentFile_(dir_ / "deployment.json") {
  // Caller arguments follow the fixed three, e.g. {"--ai-piece-bytes","1000"} runs
  // CORVELO_OPERATOR --deployment <dir>/deployment.json --ai-piece-bytes 1000.
  arguments.insert(arguments.begin(), {CORVELO_OPERATOR, "--deployment", deploymentFile_.string()});
  process_ = std::make_unique<ChildProcess>(
      arguments, std::vector<std::pair<std::string, std::string>>{}, dir_ / "operator.out");
  // Polls every 20 ms until the file appears, the operator exits or 15 s pass; both failure cases
  // end in the throw below.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!fs::exists(deploymentFile_) && process_->running() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!fs::exists(deploymentFile_))
    throw std::runtime_error("corvelo-operator wrote no deployment file:\n" + output());
  std::ifstream in(deploymentFile_);
  // Malformed JSON makes parse throw, which fails the constructor just as a missing file does.
  deployment_ = nlohmann::json::parse(in);
}

std::vector<pid_t> OperatorRun::children() const {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only all-digit entries are process folders; names such as "self" are skipped before stol
    // could throw on them.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    char state = 0;
    pid_t parent = 0;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    // A process that ends between listing and reading fails readStat and is left out.
    if (readStat(pid, state, parent) && parent == process_->pid()) found.push_back(pid);
  }
  return found;
}

bool processAlive(pid_t pid) {
  char state = 0;
  pid_t parent = 0;
  // Z (zombie) and X (dead) count as gone, and so does a stat file that can no longer be read.
  return readStat(pid, state, parent) && state != 'Z' && state != 'X';
}

}  // namespace corvelo::testing
