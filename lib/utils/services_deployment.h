#pragma once
// The one place where the settings, AES and common utilities read deployment values.

#include <string>

namespace corvelo {

// The text value of a flat key of the deployment file, "" when it is absent.
std::string servicesDeploymentValue(const std::string& key);

}  // namespace corvelo
