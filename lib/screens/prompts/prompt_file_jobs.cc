/*
 * Runs prompt file writes and deletes as a queue. push appends a job and, when no drain is
 * running, starts one that holds a shared pointer to the queue. run looks up the prompt's known
 * file by key and does the disk work off the main thread through offload. It then updates that
 * key's path: erased after a delete, set after a write unless the name was taken. An exception
 * becomes a failed result, which is logged and then passed to the job's callback.
 */
#include "lib/screens/prompts/prompt_file_jobs.h"

#include "lib/core/async/offload.h"
#include "lib/core/log.h"
#include "lib/services/prompts/prompt_library.h"

namespace corvelo {

void PromptFileJobs::write(uint64_t key, std::filesystem::path folder, std::string title,
                           std::string content, Done done) {
  push({key, false, std::move(folder), std::move(title), std::move(content), std::move(done)});
}

void PromptFileJobs::remove(uint64_t key, Done done) {
  push({key, true, {}, {}, {}, std::move(done)});
}

void PromptFileJobs::push(Job job) {
  jobs_.push_back(std::move(job));
  // A running drain picks the new job up, because it checks jobs_ again after each job.
  if (running_) return;
  running_ = true;
  // shared_from_this requires that a shared_ptr already owns this object.
  spawn(drain(shared_from_this()));
}

Task<void> PromptFileJobs::drain(std::shared_ptr<PromptFileJobs> self) {
  while (!self->jobs_.empty()) {
    Job job = std::move(self->jobs_.front());
    self->jobs_.pop_front();
    auto running = self->run(job);
    Result result = co_await running;
    if (result.kind == Result::failed) logLine("Prompt file: " + result.error);
    if (job.done) job.done(result);
  }
  self->running_ = false;
}

Task<PromptFileJobs::Result> PromptFileJobs::run(const Job& job) {
  auto known = paths_.find(job.key);
  // An empty path means no known file. A delete then does nothing, and a write gets no own file to
  // replace.
  std::string ownPath = known == paths_.end() ? "" : known->second;
  Result result;
  try {
    if (job.remove) {
      if (!ownPath.empty()) {
        auto removing = offload([ownPath] { PromptLibrary::removePromptFile(ownPath); });
        co_await removing;
        paths_.erase(job.key);
      }
      co_return result;
    }
    auto writing = offload([folder = job.folder, title = job.title, content = job.content, ownPath] {
      return PromptLibrary::writePromptFile(folder, title, content, ownPath);
    });
    PromptLibrary::WriteResult written = co_await writing;
    result.path = written.path;
    // On taken, the path is not recorded, so the next write still targets the earlier file.
    if (written.outcome == PromptLibrary::WriteOutcome::taken) {
      result.kind = Result::taken;
    } else {
      paths_[job.key] = written.path;
    }
  } catch (const std::exception& error) {
    result.kind = Result::failed;
    result.error = error.what();
  }
  co_return result;
}

}  // namespace corvelo
