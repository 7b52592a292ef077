// corvelu: the local media server. Writes a minidlna configuration from its options into a
// folder of its own and runs Debian's minidlnad in the foreground, passing stop signals on.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "common/private_files.h"
#include "common/program_lookup.h"
#include "tools/corvelu/media_daemon.h"
#include "tools/corvelu/media_options.h"
#include "tools/corvelu/minidlna_config.h"

namespace {

volatile sig_atomic_t g_child = 0;

void forward_signal(int sig) {
  if (g_child > 0) kill(static_cast<pid_t>(g_child), sig);
}

int fail(const std::string& text) {
  std::cerr << "corvelu: " << text << std::endl;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvelu;
  MediaOptions options;
  try {
    options = parse_media_options(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(options.share_path, ec))
    return fail("share path is not an existing folder: " + options.share_path);
  options.share_path = std::filesystem::canonical(options.share_path, ec).string();
  if (ec) return fail("share path cannot be resolved: " + options.share_path);
  // A link may lead to a folder whose name would add lines to the configuration file.
  for (unsigned char c : options.share_path)
    if (c < 0x20 || c == 0x7f) return fail("share path holds a control character");

  // Looked up before anything is written: Debian puts it in /usr/sbin, which an ordinary
  // user's PATH lacks.
  const program_lookup::Found daemon = program_lookup::find(kMediaDaemon);
  if (!daemon.found()) {
    std::cerr << "corvelu: " << kMediaDaemon << " was not found in " << daemon.searchedText()
              << std::endl;
    return 127;
  }

  // The index of the shared files and the log name the user's files: the folder and all in it
  // are the user's alone. minidlnad makes its files under this umask too.
  ::umask(077);
  std::filesystem::path folder;
  try {
    folder = state_folder();
  } catch (const std::exception& e) {
    return fail(std::string("cannot prepare the state folder: ") + e.what());
  }
  for (const char* inner : {"db", "log"}) {
    if (const int error = private_files::makeFolders((folder / inner).string()); error != 0)
      return fail("cannot prepare the state folder: " + (folder / inner).string() + ": " +
                  std::strerror(error));
  }
  // What an earlier version left readable by others.
  private_files::narrowTree(folder.string());
  const std::filesystem::path conf = folder / "minidlna.conf";
  const std::filesystem::path pid_file = folder / "minidlna.pid";
  {
    // Written beside and renamed, so minidlnad never reads half a file.
    const std::filesystem::path temp = folder / "minidlna.conf.new";
    if (!private_files::writeWholeFile(temp.string(), minidlna_config_text(options, folder),
                                       private_files::kFileMode))
      return fail("cannot write " + temp.string() + ": " + std::strerror(errno));
    std::filesystem::rename(temp, conf, ec);
    if (ec) return fail("cannot write " + conf.string() + ": " + ec.message());
  }

  // Signals wait until the child's pid is known, so none is lost between spawn and wait.
  sigset_t stop_signals, previous;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  sigprocmask(SIG_BLOCK, &stop_signals, &previous);
  struct sigaction action {};
  action.sa_handler = forward_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);

  // -S keeps minidlnad in the foreground with its ordinary log level (-d would also turn on
  // its debug output); -P keeps its pid file in our folder rather than /run.
  std::vector<std::string> args = {kMediaDaemon, "-f", conf.string(),
                                   "-S",         "-P", pid_file.string()};
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return fail(std::string("cannot start minidlnad: ") + std::strerror(errno));
  }
  if (child == 0) {
    // Should corvelu itself be killed outright, minidlnad must not live on holding the port.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &plain, nullptr);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    execv(daemon.path.c_str(), argp.data());
    const char* text = "corvelu: cannot start minidlnad\n";
    (void)!write(2, text, std::strlen(text));
    _exit(127);
  }
  g_child = child;
  std::cout << "corvelu: serving " << options.share_path << " as \"" << options.device_name
            << "\" on port " << options.server_port << " (minidlnad pid " << child << ")"
            << std::endl;
  sigprocmask(SIG_SETMASK, &previous, nullptr);

  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR)
      return fail(std::string("waiting for minidlnad failed: ") + std::strerror(errno));
  }
  if (WIFEXITED(status)) {
    std::cout << "corvelu: minidlnad exited with status " << WEXITSTATUS(status) << std::endl;
    return WEXITSTATUS(status);
  }
  const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  std::cout << "corvelu: minidlnad ended by signal " << sig << std::endl;
  return 128 + sig;
}
