#include "tools/corveln/capacity.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "tools/corveln/proxy_context.h"

namespace corveln {
namespace {

// Listeners, log, geo-IP file, connections being accepted or refused.
constexpr std::size_t kReservedDescriptors = 64;
constexpr std::size_t kMinSessions = 16;
constexpr std::size_t kMaxSessions = 65536;
// The share of the user's pipe memory one proxy takes: the rest stays for the user's other
// programs, whose every pipe holds 16 pages.
constexpr std::size_t kPipeShareDivisor = 4;
constexpr std::size_t kDefaultPipeUserPages = 16384;

}  // namespace

Capacity plan_capacity(long buffer_limit_kib, std::size_t descriptor_limit,
                       std::size_t user_pipe_bytes) {
  // The relay buffers of a copy both ways and a request head; pipes are lent per move.
  const std::size_t per_session = 2 * kRelayBufferBytes + kMaxHeadBytes;
  const std::size_t by_memory =
      static_cast<std::size_t>(std::max(0L, buffer_limit_kib)) * 1024 / per_session;
  // Two sockets a session, and one more descriptor a session kept for lent pipes, so that
  // accepts and upstream connects never run out.
  const std::size_t usable =
      descriptor_limit > kReservedDescriptors ? descriptor_limit - kReservedDescriptors : 0;
  const std::size_t by_descriptors = usable / 3;
  Capacity c;
  c.sessions.max_sessions =
      std::clamp(std::min(by_memory, by_descriptors), kMinSessions, kMaxSessions);
  // One client address may hold a quarter of the whole.
  c.sessions.max_per_address = std::max(kMinSessions, c.sessions.max_sessions / 4);
  const std::size_t for_sockets = 2 * c.sessions.max_sessions;
  c.max_pipes = usable > for_sockets ? (usable - for_sockets) / 2 : 0;
  c.max_pipe_bytes = user_pipe_bytes / kPipeShareDivisor;
  return c;
}

std::size_t read_user_pipe_bytes(const char* path) {
  const long page = sysconf(_SC_PAGESIZE);
  const std::size_t page_bytes = page > 0 ? static_cast<std::size_t>(page) : 4096;
  std::size_t pages = kDefaultPipeUserPages;
  if (std::FILE* file = std::fopen(path, "re")) {
    unsigned long long value = 0;
    if (std::fscanf(file, "%llu", &value) == 1) pages = static_cast<std::size_t>(value);
    std::fclose(file);
  }
  return pages * page_bytes;
}

std::size_t raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // An unlimited or huge limit is more than any table here is sized for.
  return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, 1u << 20));
}

}  // namespace corveln
