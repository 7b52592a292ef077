/*
 * Test helpers that run `openssl enc` as an outside AES reference. The input is written to a file
 * in a temporary folder, and openssl reads it and writes its result to a second file there, which
 * is then returned. The folder goes away when the call returns.
 */
#include "openssl_cli.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "fixtures/temp_dir.h"

extern char** environ;

namespace corvelo::testing {

std::string toHex(const std::string& bytes) {
  // Each byte becomes two lowercase digits, high nibble first; for example 0x1F gives "1f".
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string opensslEnc(const std::vector<std::string>& args, const std::string& input) {
  TempDir dir;
  dir.write("in", input);
  std::vector<std::string> argv = {"openssl", "enc"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"-in", (dir / "in").string(), "-out", (dir / "out").string()});
  std::vector<char*> raw;
  // posix_spawnp wants a null-terminated char* array. The pointers refer into argv, which outlives
  // the spawn.
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid;
  // The program is found through PATH and inherits this process's environment.
  if (posix_spawnp(&pid, "openssl", nullptr, nullptr, raw.data(), environ) != 0)
    throw std::runtime_error("cannot start openssl");
  int status = 0;
  waitpid(pid, &status, 0);
  // Exit by a signal or a nonzero status is treated as failure, so no partial output is returned.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("openssl failed");
  return dir.read("out");
}

}  // namespace corvelo::testing
