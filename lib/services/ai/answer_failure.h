#pragma once

#include <string>

namespace corvelo {

// The text an answer keeps when its stream failed with errorText: what arrived, followed by
// the translated notice of the time limit the provider stopped within, or by `otherwise` for
// any other failure (a connection that dropped mid-answer).
std::string answerAfterFailure(const std::string& arrived, const std::string& errorText,
                               const std::string& otherwise);

}  // namespace corvelo
