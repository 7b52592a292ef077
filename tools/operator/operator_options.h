#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvelo::local_operator {

struct OperatorOptions {
  // Where the deployment file is written (and removed again at the end).
  std::filesystem::path deploymentFile;
  // The first of the consecutive ports the services take; 0: free ports.
  int portBase = 0;
  // The pause between the pieces of a streamed AI answer.
  int aiPieceGapMs = 15;
  // A file whose text every question gets as its answer instead of the built-in reply, and
  // the size of its pieces.
  std::filesystem::path aiAnswerFile;
  int aiPieceBytes = 24;
  bool help = false;
};

// "--deployment FILE", "--port-base N", "--ai-piece-gap-ms N", "--ai-answer-file FILE",
// "--ai-piece-bytes N", "--help". Throws std::invalid_argument with a message for anything else.
OperatorOptions parseOptions(const std::vector<std::string>& args);
std::string usage();

}  // namespace corvelo::local_operator
