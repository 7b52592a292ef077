#pragma once

#include <memory>
#include <string>

#include "lib/screens/toolbox/tool_dialog.h"

namespace corvelo {

// The DNS servers ("toolbox.dns_query"), or the failure of the query with its description
// ("toolbox.dns_query_error").
std::unique_ptr<ToolDialog> makeDnsResultDialog(const std::string& entries);
std::unique_ptr<ToolDialog> makeDnsErrorDialog(const std::string& failure);

}  // namespace corvelo
