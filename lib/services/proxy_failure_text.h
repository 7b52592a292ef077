#pragma once

#include <string>

#include "embedding/encodable_value.h"
#include "lib/services/proxy_service.h"

namespace corvelo {

// The translated message for a start the host explained (a port in use, a core that exited at
// once); "" when the answer says nothing about why.
std::string startFailureText(const embedding::EncodableMap& answer);

// The translated message for a start (or a restart) that failed, whatever its answer says of
// why; "" when it succeeded.
std::string failedStartText(const embedding::EncodableMap& answer);

// The translated message for a proxy core that ended by itself.
std::string coreStoppedText(const ProxyCoreStop& stop);

// The translated message for a desktop that still points at the stopped proxy: why, and that
// it is tried again.
std::string keptDesktopText(const DesktopKept& kept);

}  // namespace corvelo
