#include "tools/corveln/pipe_pool.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <utility>
#include <vector>

#include "tools/corveln/proxy_context.h"

namespace corveln {
namespace {

constexpr std::size_t kFreePipesPerThread = 16;

std::atomic<std::size_t> g_pipes{0};
std::atomic<std::size_t> g_max_pipes{1024};

std::vector<Pipe>& free_pipes() {
  thread_local std::vector<Pipe> pipes;
  return pipes;
}

}  // namespace

Pipe::Pipe(Pipe&& other) noexcept : fds_{other.fds_[0], other.fds_[1]} {
  other.fds_[0] = other.fds_[1] = -1;
}

Pipe& Pipe::operator=(Pipe&& other) noexcept {
  if (this != &other) {
    reset();
    std::swap(fds_, other.fds_);
  }
  return *this;
}

Pipe::~Pipe() {
  reset();
}

void Pipe::reset() {
  if (fds_[0] < 0) return;
  ::close(fds_[0]);
  ::close(fds_[1]);
  fds_[0] = fds_[1] = -1;
  g_pipes.fetch_sub(1, std::memory_order_relaxed);
}

void PipePool::set_limit(std::size_t max_pipes) {
  g_max_pipes.store(max_pipes, std::memory_order_relaxed);
}

Pipe PipePool::take() {
  auto& pipes = free_pipes();
  if (!pipes.empty()) {
    Pipe p = std::move(pipes.back());
    pipes.pop_back();
    return p;
  }
  if (g_pipes.fetch_add(1, std::memory_order_relaxed) >=
      g_max_pipes.load(std::memory_order_relaxed)) {
    g_pipes.fetch_sub(1, std::memory_order_relaxed);
    return Pipe();
  }
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    g_pipes.fetch_sub(1, std::memory_order_relaxed);
    return Pipe();
  }
  // A larger pipe moves more per splice; the kernel may refuse, which only costs speed.
  ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(kPipeBytes));
  return Pipe(fds[0], fds[1]);
}

void PipePool::give_back(Pipe pipe) {
  auto& pipes = free_pipes();
  if (pipe && pipes.size() < kFreePipesPerThread) pipes.push_back(std::move(pipe));
}

}  // namespace corveln
