/*
 * Turns the command-line arguments into OperatorOptions and supplies the usage text printed for
 * --help or after a bad argument. parseOptions throws std::invalid_argument on an unknown
 * argument, a missing value or a bad number. It fills in a default deployment path when none is
 * given.
 */
#include "tools/operator/operator_options.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace corvelo::local_operator {

std::string usage() {
  return "usage: corvelo-operator [--deployment FILE] [--port-base N] [--ai-piece-gap-ms N]\n"
         "                        [--ai-answer-file FILE] [--ai-piece-bytes N]\n"
         "Starts the local stand-in of the operator's services on loopback, writes a deployment\n"
         "file pointing at them (default: $TMPDIR/corvelo-operator-PID.json) and runs until\n"
         "SIGTERM or SIGINT. --port-base N takes the ports N, N+1, ... instead of free ones.\n"
         "--ai-piece-gap-ms N pauses N ms between the pieces of a streamed AI answer (15).\n"
         "--ai-answer-file FILE answers every question with the text of FILE, in pieces of\n"
         "--ai-piece-bytes N bytes or a little more (24).\n";
}

OperatorOptions parseOptions(const std::vector<std::string>& args) {
  OperatorOptions o;
  // Accepts only a whole decimal number in [low, high]: "80" for --port-base fails as "wants a
  // number from 1024 to 65000, not 80", and "12x" fails on its leftover character.
  auto number = [](const std::string& option, const std::string& text, long low, long high) {
    char* end = nullptr;
    long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || n < low || n > high)
      throw std::invalid_argument(option + " wants a number from " + std::to_string(low) + " to " +
                                  std::to_string(high) + ", not " + text);
    return static_cast<int>(n);
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Consumes the next argument by moving i past it, so a value is never read as an option; a
    // repeated option keeps its last value.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--deployment") {
      o.deploymentFile = value();
    } else if (a == "--port-base") {
      // The top of 65000 leaves room for the highest offset, 8 for the fourth relay, giving 65008.
      o.portBase = number(a, value(), 1024, 65000);
    } else if (a == "--ai-piece-gap-ms") {
      o.aiPieceGapMs = number(a, value(), 0, 10000);
    } else if (a == "--ai-answer-file") {
      o.aiAnswerFile = value();
    } else if (a == "--ai-piece-bytes") {
      o.aiPieceBytes = number(a, value(), 1, 1 << 20);
    } else {
      throw std::invalid_argument("unknown argument " + a);
    }
  }
  if (o.deploymentFile.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; process 4321 then gets
    // corvelo-operator-4321.json there.
    std::filesystem::path dir = tmp && *tmp ? tmp : "/tmp";
    o.deploymentFile = dir / ("corvelo-operator-" + std::to_string(getpid()) + ".json");
  }
  return o;
}

}  // namespace corvelo::local_operator
