/*
 * Starts the built host program as a child process, then polls the X display through xdotool for a
 * visible window of that process whose title begins with "Corvelo". It then sends SIGTERM and
 * reaps the child. The helper run returns a shell command's whole standard output, so empty output
 * means no match.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include "corvelo_build_paths.h"

extern char** environ;

namespace {

// Returns an empty string if popen fails, which the caller treats like "no window found".
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 256> buffer;
    while (fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    pclose(pipe);
  }
  return out;
}

}  // namespace

// Starts the built host under the test display, sees its window and ends it.
TEST(HostWindow, OpensTitledCorvelo) {
  ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs the Xvfb display of scripts/test";
  std::string program = std::string(CORVELO_BIN_DIR) + "/corvelo";
  // posix_spawn takes a mutable char* array ending in null; string::data gives a non-const pointer
  // here.
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);

  std::string windows;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // Polls every 100 ms for up to 15 s, since the window appears some time after the spawn returns.
  while (std::chrono::steady_clock::now() < deadline) {
    windows = run("xdotool search --onlyvisible --pid " + std::to_string(pid) +
                  " --name '^Corvelo' 2>/dev/null");
    if (!windows.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(windows.empty()) << "no visible Corvelo window appeared";

  // Sent whether or not a window appeared, so the child never outlives the test; waitpid then
  // reaps it.
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) || WIFEXITED(status));
}
