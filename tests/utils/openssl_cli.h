#pragma once
// Runs the openssl command line as an independent AES reference.

#include <string>
#include <vector>

namespace corvelo::testing {

std::string toHex(const std::string& bytes);

// Runs `openssl enc <args>` with the given bytes on standard input; returns standard output.
// Throws when the command fails.
std::string opensslEnc(const std::vector<std::string>& args, const std::string& input);

}  // namespace corvelo::testing
