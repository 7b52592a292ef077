#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Why a proxy core that exited at once could not start, as far as the host can tell once it
// has ended: the usual cause is a port that another program already listens on.
namespace proxy_start_failure {

// The first of the (host, port) pairs on which a listening socket cannot be opened because the
// address is in use. A host that is not an IP address is tried as 127.0.0.1.
std::optional<int> portInUse(const std::vector<std::pair<std::string, int>>& listeners);

// The value after `option` in the core's argument list; "" when it is not there.
std::string optionValue(const std::vector<std::string>& arguments, const std::string& option);

}  // namespace proxy_start_failure
