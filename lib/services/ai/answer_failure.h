#pragma once

#include <string>

namespace corvelo {

// The text an answer keeps when its stream failed with errorText. A provider that stopped
// within a time limit keeps what arrived, followed by the translated notice of that limit;
// any other failure gives `otherwise`.
std::string answerAfterFailure(const std::string& arrived, const std::string& errorText,
                               const std::string& otherwise);

}  // namespace corvelo
