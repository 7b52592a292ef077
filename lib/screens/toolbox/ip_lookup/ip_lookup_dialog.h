#pragma once

#include <memory>

#include "lib/screens/toolbox/ip_lookup/ip_lookup.h"
#include "lib/screens/toolbox/tool_dialog.h"

namespace corvelo {

// The IP lookup's result: whether the proxy runs, the direct address and, while it runs, the
// address through the proxy with the verdict; or the failure with its description.
// Named "toolbox.ip_lookup" ("toolbox.ip_lookup_error" for a failure).
std::unique_ptr<ToolDialog> makeIpLookupDialog(const IpLookupResult& result);

}  // namespace corvelo
