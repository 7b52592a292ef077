#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvelo {

// The legacy account server's answer as a map, from a 2xx response: a JSON object declared as
// JSON is taken as it is; a JSON string declared as JSON is read as text (below); any other
// declared-JSON value gives the "unknown response type" map.
// A text body is read as JSON, and when that gives a JSON string (the server's quoted form)
// the string's content is read as JSON once more, so inner escapes survive. A quoted body that
// is no valid JSON string ("{"ret":1}" with its inner quotes unescaped) is read with the
// outer quotes dropped and \" taken as ". Anything but an object then gives the "response
// parse failed" map. A 2xx status other than 200 gives the
// "request failed" map.
nlohmann::json legacyAnswerFromResponse(int status, std::string_view contentType,
                                        const std::string& body);

// The error map of the legacy service: {"code": 500, "message": ..., "data": ...}.
nlohmann::json legacyErrorMap(const std::string& message, nlohmann::json data);

}  // namespace corvelo
