#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "lib/core/async/task.h"

namespace corvelo {

// Remote procedures of the hosted backend, called by name with named parameters (sent in the order given); the answer
// is the procedure's JSON (null for an empty one). Failures throw.
class RpcClient {
 public:
  virtual ~RpcClient() = default;
  virtual Task<nlohmann::json> rpc(std::string name, nlohmann::ordered_json params) = 0;
};

}  // namespace corvelo
