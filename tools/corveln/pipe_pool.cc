#include "tools/corveln/pipe_pool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "tools/corveln/proxy_context.h"

namespace corveln {
namespace {

// Few, as every pipe kept counts its full size against the user's pipe-memory limit.
constexpr std::size_t kFreePipesPerThread = 4;
// A smaller pipe moves less per call than a copy through the relay buffer does.
constexpr std::size_t kMinPipeBytes = kRelayBufferBytes;

std::atomic<std::size_t> g_pipes{0};
std::atomic<std::size_t> g_max_pipes{1024};

std::vector<Pipe>& free_pipes() {
  thread_local std::vector<Pipe> pipes;
  return pipes;
}

}  // namespace

Pipe::Pipe(Pipe&& other) noexcept : fds_{other.fds_[0], other.fds_[1]}, capacity_(other.capacity_) {
  other.fds_[0] = other.fds_[1] = -1;
  other.capacity_ = 0;
}

Pipe& Pipe::operator=(Pipe&& other) noexcept {
  if (this != &other) {
    reset();
    std::swap(fds_, other.fds_);
    std::swap(capacity_, other.capacity_);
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
  capacity_ = 0;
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
  // The kernel may refuse the size; the pipe then keeps the one it was made with.
  int size = ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(kPipeBytes));
  if (size < 0) size = ::fcntl(fds[1], F_GETPIPE_SZ);
  Pipe pipe(fds[0], fds[1], static_cast<std::size_t>(std::max(size, 0)));
  if (pipe.capacity() < kMinPipeBytes) return Pipe();
  return pipe;
}

void PipePool::give_back(Pipe pipe) {
  auto& pipes = free_pipes();
  if (pipe && pipe.capacity() >= kPipeBytes && pipes.size() < kFreePipesPerThread)
    pipes.push_back(std::move(pipe));
}

}  // namespace corveln
