#include "tools/corveln/pipe_pool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "tools/corveln/pipe_room.h"
#include "tools/corveln/proxy_context.h"

namespace corveln {
namespace {

// Few, as every pipe kept counts its full size against the user's pipe-memory limit.
constexpr std::size_t kFreePipesPerThread = 2;
// A smaller pipe moves less per call than a copy through the relay buffer does.
constexpr std::size_t kMinPipeBytes = kRelayBufferBytes;

using Clock = std::chrono::steady_clock;

// The share of the pipe memory the user still has free (counting this process's own as free)
// that this process takes: the rest stays for the user's other programs.
constexpr std::size_t kFreeShareDivisor = 4;
// How long a measure of the user's free pipe memory serves before a new pipe measures again.
constexpr Clock::duration kRoomMeasureAge = std::chrono::seconds(1);

std::atomic<std::size_t> g_pipes{0};
std::atomic<std::size_t> g_max_pipes{1024};
std::atomic<std::size_t> g_bytes{0};
std::atomic<std::size_t> g_max_bytes{0};
// The bound the latest measure of the user's free pipe memory gave, and whether that measure
// found all it looked for (the share may then lie higher); none before the first measure.
constexpr std::size_t kUnmeasured = SIZE_MAX;
std::atomic<std::size_t> g_free_share{kUnmeasured};
std::atomic<bool> g_share_may_grow{false};
std::atomic<Clock::rep> g_room_measured{0};
std::mutex g_room_mutex;
std::atomic<PipePool::RoomProbe> g_room_probe{probe_user_pipe_room};
std::atomic<Clock::rep> g_spare_idle{
    std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(3)).count()};

// The memory bound in force: the share of the user's limit, and of what the user had free when
// it was last measured; 0 for none. `hopeful` takes a share that may still grow for the
// limit's share, as the next new pipe measures further: for keeping and shrinking pipes, which
// must not count on a share smaller than the one a new pipe will find.
std::size_t max_bytes(bool hopeful = false) {
  const std::size_t max = g_max_bytes.load(std::memory_order_relaxed);
  if (max == 0) return 0;
  if (hopeful && g_share_may_grow.load(std::memory_order_relaxed)) return max;
  // A share of nothing still bounds: 0 would mean no bound.
  return std::max<std::size_t>(1, std::min(max, g_free_share.load(std::memory_order_relaxed)));
}

// Before a new pipe: measures how much pipe memory the user has free, on one thread at a time,
// when no measure is younger than kRoomMeasureAge, or when the latest found all it looked for
// and a full-sized pipe more does not fit what it gave. A measure looks only as far as tells
// whether a step more fits this process's share, so it fills the user's room (for the instant
// of the probe) only where this process is at its share.
void measure_free_share() {
  const std::size_t max = g_max_bytes.load(std::memory_order_relaxed);
  if (max == 0) return;
  const std::size_t held = g_bytes.load(std::memory_order_relaxed);
  const std::size_t share = g_free_share.load(std::memory_order_relaxed);
  const Clock::rep now = Clock::now().time_since_epoch().count();
  const Clock::rep last = g_room_measured.load(std::memory_order_relaxed);
  const bool stale = last == 0 || now - last >= kRoomMeasureAge.count();
  const bool short_of_a_pipe = share < max && held + kPipeBytes > share;
  if (!stale && !(short_of_a_pipe && g_share_may_grow.load(std::memory_order_relaxed))) return;
  std::unique_lock lock(g_room_mutex, std::try_to_lock);
  if (!lock) return;
  g_room_measured.store(now, std::memory_order_relaxed);
  // A quarter of the limit's share a step, so a burst reaches it in a few measures.
  const std::size_t step = std::max(kPipeBytes, max / kFreeShareDivisor);
  const std::size_t goal = std::min(held + step, max);
  // At the limit's share already: that share binds, whatever the user has free.
  if (goal <= held) return;
  const std::size_t wanted = kFreeShareDivisor * goal - held;
  const std::optional<std::size_t> room = g_room_probe.load()(wanted);
  if (!room) return;
  g_free_share.store((*room + held) / kFreeShareDivisor, std::memory_order_relaxed);
  g_share_may_grow.store(*room >= wanted, std::memory_order_relaxed);
}

// Reserves `bytes` of the memory bound; false when they do not fit.
bool reserve(std::size_t bytes) {
  const std::size_t max = max_bytes();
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
std::size_t size_for_new_pipe(bool hopeful = false) {
  const std::size_t max = max_bytes(hopeful);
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
  return size_for_new_pipe(/*hopeful=*/true) < kPipeBytes;
}

// The empty pipes this thread keeps for reuse, and the timer of its loop that closes them once
// none was given back for a while.
struct Spares {
  std::vector<Pipe> pipes;
  Clock::time_point last_given_back;
  std::unique_ptr<asio::steady_timer> timer;
  bool armed = false;
};

Spares& spares() {
  thread_local Spares kept;
  return kept;
}

std::vector<Pipe>& free_pipes() {
  return spares().pipes;
}

void forget_free_share() {
  g_free_share.store(kUnmeasured, std::memory_order_relaxed);
  g_share_may_grow.store(false, std::memory_order_relaxed);
  g_room_measured.store(0, std::memory_order_relaxed);
}

Clock::duration spare_idle() {
  return Clock::duration(g_spare_idle.load(std::memory_order_relaxed));
}

// Closes the spares once they have lain unused for the idle time: an idle process gives their
// memory back to the user's other programs.
void arm_spare_timer() {
  Spares& kept = spares();
  if (!kept.timer || kept.armed || kept.pipes.empty()) return;
  kept.armed = true;
  kept.timer->expires_at(kept.last_given_back + spare_idle());
  kept.timer->async_wait([](const asio::error_code& ec) {
    Spares& kept = spares();
    kept.armed = false;
    if (ec) return;
    if (Clock::now() - kept.last_given_back >= spare_idle()) {
      kept.pipes.clear();
    } else {
      arm_spare_timer();
    }
  });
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
  forget_free_share();
}

void PipePool::set_room_probe(RoomProbe probe) {
  g_room_probe.store(probe ? probe : probe_user_pipe_room);
  forget_free_share();
}

void PipePool::return_spares_on(asio::any_io_executor loop) {
  spares().timer = std::make_unique<asio::steady_timer>(loop);
}

void PipePool::stop_returning_spares() {
  Spares& kept = spares();
  kept.pipes.clear();
  kept.timer.reset();
  kept.armed = false;
}

void PipePool::set_spare_idle(std::chrono::milliseconds idle) {
  g_spare_idle.store(std::chrono::duration_cast<Clock::duration>(idle).count(),
                     std::memory_order_relaxed);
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
  measure_free_share();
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
  Spares& kept = spares();
  // A pipe smaller than a new one would be goes, so that its memory makes a larger one.
  if (pipe && pipe.capacity() >= size_for_new_pipe(/*hopeful=*/true) &&
      kept.pipes.size() < kFreePipesPerThread) {
    kept.pipes.push_back(std::move(pipe));
    kept.last_given_back = Clock::now();
    arm_spare_timer();
  }
}

}  // namespace corveln
