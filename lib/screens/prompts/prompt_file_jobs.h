#pragma once
// The prompt editor's file work, one job after the other on a worker: a save and a delete of
// the same prompt must reach the disk in the order the user made them. Each prompt is known
// by a key; the queue remembers the file each one was last written to. The queue outlives
// the page that fills it (the page holds it shared), so a save made just before the page
// closes still reaches the disk; its report then goes nowhere.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "lib/core/async/task.h"

namespace corvelo {

class PromptFileJobs : public std::enable_shared_from_this<PromptFileJobs> {
 public:
  struct Result {
    enum Kind { written, taken, failed } kind = written;
    std::string path;   // written: the file
    std::string error;  // failed: why
  };
  using Done = std::function<void(const Result&)>;

  // The file a prompt was read from.
  void knowPath(uint64_t key, std::string path) { paths_[key] = std::move(path); }
  // Writes the prompt's file; only the prompt's own file is ever replaced.
  void write(uint64_t key, std::filesystem::path folder, std::string title, std::string content, Done done);
  // Deletes the file the prompt was last written to or read from, if any.
  void remove(uint64_t key, Done done);

  bool idle() const { return !running_ && jobs_.empty(); }

 private:
  struct Job {
    uint64_t key;
    bool remove;
    std::filesystem::path folder;
    std::string title, content;
    Done done;
  };
  void push(Job job);
  static Task<void> drain(std::shared_ptr<PromptFileJobs> self);
  Task<Result> run(const Job& job);

  std::deque<Job> jobs_;
  std::map<uint64_t, std::string> paths_;
  bool running_ = false;
};

}  // namespace corvelo
