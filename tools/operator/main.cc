// corvelo-operator: the local stand-in of every operator service the app talks to, on
// loopback, until SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/operator/local_operator.h"

int main(int argc, char** argv) {
  using namespace corvelo::local_operator;
  // Blocked before any thread starts, so every thread inherits the mask and the signals wait
  // for sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  OperatorOptions options;
  try {
    options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvelo-operator: %s\n%s", e.what(), usage().c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(usage().c_str(), stdout);
    return 0;
  }

  try {
    LocalOperator services(options);
    for (const auto& line : services.services())
      std::printf("%-22s %s\n", line.name.c_str(), line.address.c_str());
    std::fflush(stdout);
    // Last: the file's presence tells a waiting script that everything is up.
    services.writeDeployment();
    int received = 0;
    sigwait(&stopSignals, &received);
    std::printf("corvelo-operator: stopping on signal %d\n", received);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvelo-operator: %s\n", e.what());
    return 1;
  }
  return 0;
}
