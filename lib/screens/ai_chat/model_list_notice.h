#pragma once

#include <string>

#include "lib/services/background_service.h"

namespace corvelo {

// The chat page's notice while no model list could be fetched: each host asked and how it
// failed, and when the next try comes ("trying again now" once that time has passed).
std::string modelListNotice(const BackgroundService::ModelListProblem& problem, SteadyTime now);

}  // namespace corvelo
