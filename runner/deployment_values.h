#pragma once

#include <string>

// The host's reader of the deployment file: "data/assets/deployment.json" beside the
// executable, or the file named by the environment variable CORVELO_DEPLOYMENT.
namespace deployment_values {

std::string filePath();

// The text value of a flat key. Throws std::runtime_error naming the file or the key when the
// file cannot be read or the key holds no text.
std::string stringValue(const std::string& key);

}  // namespace deployment_values
