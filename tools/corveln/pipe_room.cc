#include "tools/corveln/pipe_room.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "tools/corveln/proxy_context.h"

namespace corveln {
namespace {

// A new pipe's size while the user is under the limit: 16 pages. Past it the kernel gives 2.
std::size_t default_pipe_bytes() {
  const long page = sysconf(_SC_PAGESIZE);
  return 16 * static_cast<std::size_t>(page > 0 ? page : 4096);
}

// The largest pipe an unprivileged program may ask for, capped at the pool's full size; a
// probe larger than that would be refused for its size, not for the user's limit.
std::size_t largest_probe() {
  std::size_t largest = kPipeBytes;
  if (std::FILE* file = std::fopen("/proc/sys/fs/pipe-max-size", "re")) {
    unsigned long long value = 0;
    if (std::fscanf(file, "%llu", &value) == 1 && value < largest)
      largest = static_cast<std::size_t>(value);
    std::fclose(file);
  }
  return largest;
}

}  // namespace

std::optional<std::size_t> probe_user_pipe_room(std::size_t wanted) {
  static const std::size_t largest = largest_probe();
  const std::size_t initial = default_pipe_bytes();
  std::vector<int> probes;
  std::size_t room = 0;
  bool told = true;
  while (room < wanted) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      told = false;
      break;
    }
    probes.insert(probes.end(), {fds[0], fds[1]});
    std::size_t size = static_cast<std::size_t>(std::max(0, ::fcntl(fds[1], F_GETPIPE_SZ)));
    // Made with the few pages of a user past the limit: no room is left.
    if (size < initial) break;
    // Doubled while the kernel lets the user's pipe memory grow.
    while (size < largest && room + size < wanted &&
           ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(size * 2)) >= 0)
      size *= 2;
    room += size;
  }
  for (int fd : probes) ::close(fd);
  if (!told && room < wanted) return std::nullopt;
  return std::min(room, wanted);
}

}  // namespace corveln
