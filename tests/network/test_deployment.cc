// The network tests read the deployment file of the source tree with one addition: the
// configuration host stand-in's certificate as the probes' trust anchor. It is put in place
// before any test reads a deployment value.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fixtures/config_host_standin.h"
#include "corvelo_build_paths.h"

namespace {

struct TestDeployment {
  std::string path;
  TestDeployment() {
    std::ifstream in(std::string(CORVELO_SOURCE_DIR) + "/assets/deployment.json");
    nlohmann::json values = nlohmann::json::parse(in);
    values["netProbeCaFile"] = corvelo::testing::ConfigHostStandin::certificateFile().string();
    path = "/tmp/corvelo-network-deployment-" + std::to_string(getpid()) + ".json";
    std::ofstream(path) << values.dump(2);
    setenv("CORVELO_DEPLOYMENT", path.c_str(), 1);
  }
  ~TestDeployment() { std::filesystem::remove(path); }
};

const TestDeployment testDeployment;

}  // namespace
