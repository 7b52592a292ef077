#pragma once

#include <cstddef>
#include <optional>

namespace corveln {

// How much more pipe memory this user may take before the kernel makes the user's new pipes
// with a few pages only (its soft limit on a user's pipe memory, shared by every program of the
// user): found by growing probe pipes until the kernel refuses, or until `wanted` bytes were
// had, and closing them at once. Answers at most `wanted` (a privileged user, whom the limit
// does not bind, always gets `wanted`); none when probes could not be made for another reason
// (no descriptors left), which tells nothing of the room.
std::optional<std::size_t> probe_user_pipe_room(std::size_t wanted);

}  // namespace corveln
