// corvelo-highlighter: answers the app's highlighting requests, one JSON line each, on its
// standard input and output until the app closes them (see highlight_session.h).
#include <sys/prctl.h>

#include <csignal>
#include <iostream>
#include <string>

#include "tools/highlighter/highlight_session.h"

int main() {
  prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the app
  std::ios::sync_with_stdio(false);
  corvelo::highlighter::HighlightSession session;
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::string answer = session.handle(line);
    if (!answer.empty()) std::cout << answer << '\n' << std::flush;
  }
  return 0;
}
