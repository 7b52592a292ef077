#pragma once

#include <filesystem>

#include "tools/corveln/start_token.h"

namespace corveln {

// The deployment file: $CORVELO_DEPLOYMENT, else ../data/assets/deployment.json beside the
// folder that holds this executable.
std::filesystem::path deployment_file_path(const std::filesystem::path& executable);

// Reads "startTokenKey" from the deployment file; throws std::runtime_error saying what is wrong.
StartTokenKey load_start_token_key(const std::filesystem::path& deployment_file);

}  // namespace corveln
