#include "tools/operator/operator_options.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace corvelo::local_operator {

std::string usage() {
  return "usage: corvelo-operator [--deployment FILE] [--port-base N]\n"
         "Starts the local stand-in of the operator's services on loopback, writes a deployment\n"
         "file pointing at them (default: $TMPDIR/corvelo-operator-PID.json) and runs until\n"
         "SIGTERM or SIGINT. --port-base N takes the ports N, N+1, ... instead of free ones.\n";
}

OperatorOptions parseOptions(const std::vector<std::string>& args) {
  OperatorOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--deployment") {
      o.deploymentFile = value();
    } else if (a == "--port-base") {
      const std::string& text = value();
      char* end = nullptr;
      long n = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || n < 1024 || n > 65000)
        throw std::invalid_argument("--port-base wants a number from 1024 to 65000, not " + text);
      o.portBase = static_cast<int>(n);
    } else {
      throw std::invalid_argument("unknown argument " + a);
    }
  }
  if (o.deploymentFile.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path dir = tmp && *tmp ? tmp : "/tmp";
    o.deploymentFile = dir / ("corvelo-operator-" + std::to_string(getpid()) + ".json");
  }
  return o;
}

}  // namespace corvelo::local_operator
