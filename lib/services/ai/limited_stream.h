#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lib/core/async/cancel_token.h"
#include "lib/core/async/task.h"
#include "lib/core/http/streaming_http_client.h"

namespace corvelo {

// A provider's streamed answer read within ProviderTimeLimits: every client opens and reads
// its answer through these two, so that all of them give up alike. A limit that runs out
// raises AIException with timeLimitText(); what arrived before stays with the caller.

// The answer's head, within the connect and first-byte limits.
Task<std::unique_ptr<HttpStream>> openWithinLimits(StreamingHttpClient& http, HttpRequest request,
                                                   CancelToken cancel);
// The next piece of the body (none at its end), within the idle limit.
Task<std::optional<std::string>> nextWithinLimit(HttpStream& stream);

}  // namespace corvelo
