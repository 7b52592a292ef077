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
constexpr std::size_t kFreePipesPerThread = 2;
// A smaller pipe moves less per call than a copy through the relay buffer does.
constexpr std::size_t kMinPipeBytes = kRelayBufferBytes;

std::atomic<std::size_t> g_pipes{0};
std::atomic<std::size_t> g_max_pipes{1024};
std::atomic<std::size_t> g_bytes{0};
std::atomic<std::size_t> g_max_bytes{0};

// Reserves `bytes` of the memory bound; false when they do not fit.
bool reserve(std::size_t bytes) {
  const std::size_t max = g_max_bytes.load(std::memory_order_relaxed);
  std::size_t held = g_bytes.load(std::memory_order_relaxed);
  do {
    if (max != 0 && held + bytes > max) return false;
  } while (!g_bytes.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  return true;
}

void release(std::size_t bytes) {
  g_bytes.fetch_sub(bytes, std::memory_order_relaxed);
}

// The smallest size a pipe can have that is at least `bytes` (and no less than kMinPipeBytes):
// the kernel makes pipes of a power of two pages.
std::size_t size_holding(std::size_t bytes) {
  std::size_t size = kMinPipeBytes;
  while (size < bytes && size < kPipeBytes) size *= 2;
  return size;
}

// Under a memory bound a new pipe is full-sized while that fits in the room left, and as large
// as fits once it does not. A splice moves at most a pipe's size, and every halving makes bulk
// moves take more calls per byte; the memory of pipes that only wait goes back (shrink), which
// keeps room for full-sized ones.
std::size_t size_for_new_pipe() {
  const std::size_t max = g_max_bytes.load(std::memory_order_relaxed);
  if (max == 0) return kPipeBytes;
  const std::size_t held = g_bytes.load(std::memory_order_relaxed);
  const std::size_t room = max > held ? max - held : 0;
  std::size_t size = kPipeBytes;
  while (size > kMinPipeBytes && size > room) size /= 2;
  return size;
}

// The room the memory bound leaves holds no full-sized pipe: new pipes are made smaller, so
// memory that only waits is worth giving back. Short of that, a shrunk pipe would only be
// closed at its return and made anew, for nothing.
bool room_is_short() {
  return size_for_new_pipe() < kPipeBytes;
}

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
  release(capacity_);
  capacity_ = 0;
  g_pipes.fetch_sub(1, std::memory_order_relaxed);
}

void PipePool::set_limits(std::size_t max_pipes, std::size_t max_bytes) {
  g_max_pipes.store(max_pipes, std::memory_order_relaxed);
  g_max_bytes.store(max_bytes, std::memory_order_relaxed);
}

std::size_t PipePool::bytes_held() {
  return g_bytes.load(std::memory_order_relaxed);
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
  const std::size_t asked = size_for_new_pipe();
  if (!reserve(asked)) {
    g_pipes.fetch_sub(1, std::memory_order_relaxed);
    return Pipe();
  }
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    release(asked);
    g_pipes.fetch_sub(1, std::memory_order_relaxed);
    return Pipe();
  }
  // The kernel may refuse the size; the pipe then keeps the one it was made with, and is
  // accounted for what it really holds.
  int size = ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(asked));
  if (size < 0) size = ::fcntl(fds[1], F_GETPIPE_SZ);
  const std::size_t capacity = std::min<std::size_t>(std::max(size, 0), asked);
  release(asked - capacity);
  Pipe pipe(fds[0], fds[1], capacity);
  if (pipe.capacity() < kMinPipeBytes) return Pipe();
  return pipe;
}

void PipePool::shrink(Pipe& pipe, std::size_t content) {
  const std::size_t size = size_holding(content);
  if (!pipe || size >= pipe.capacity() || !room_is_short()) return;
  // Refused (as when the content does not fit), the pipe keeps its size.
  const int got = ::fcntl(pipe.write_end(), F_SETPIPE_SZ, static_cast<int>(size));
  if (got < 0 || static_cast<std::size_t>(got) >= pipe.capacity()) return;
  release(pipe.capacity() - static_cast<std::size_t>(got));
  pipe.capacity_ = static_cast<std::size_t>(got);
}

void PipePool::give_back(Pipe pipe) {
  auto& pipes = free_pipes();
  // A pipe smaller than a new one would be goes, so that its memory makes a larger one.
  if (pipe && pipe.capacity() >= size_for_new_pipe() && pipes.size() < kFreePipesPerThread)
    pipes.push_back(std::move(pipe));
}

}  // namespace corveln
