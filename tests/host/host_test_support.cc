/*
 * Builds, in a temporary folder, small /bin/sh scripts that tests put on PATH in place of desktop
 * tools, along with helpers that run programs and speak raw TCP to local servers. Each script
 * appends its name and arguments to one log, and records() splits that log back into calls. The
 * KDE and GNOME scripts keep each key in a file of its own under dir_, which kdeValue, gnomeValue
 * and setKdeValue read or preset directly. keepEveryWrite creates the kept/on marker and keep 0,
 * and while that marker exists each write script copies its store to the next free number for
 * restoreWrite to copy back. addCutOff must follow the script it wraps, because it moves that
 * script aside; armCutOff then writes the limit file the wrapper checks.
 */
#include "host_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace host_test {

// The current value is saved before the change, so the destructor can put back exactly what was
// there, including the unset state when getenv gives null.
ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

// An empty old_ means the variable was unset before, so it is unset again rather than set to an
// empty string.
ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

// dir_ is declared before the three paths, so it exists when they are built from it; only bin_ is
// created here, the log appears on the first recorded call and kept_ on keepEveryWrite.
ToolStandIns::ToolStandIns() : bin_(dir_ / "bin"), log_(dir_ / "calls.log"), kept_(dir_ / "kept") {
  std::filesystem::create_directories(bin_);
}

namespace {

// The stream is closed before chmod so the whole text is on disk before the script can run, and
// 0755 lets the shell run it by name from PATH.
void writeScript(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.close();
  chmod(path.c_str(), 0755);
}

// Fields end with \036, records with \035, so blanks, quotes and empty arguments stay visible.
std::string recordLine(const std::filesystem::path& log) {
  return "{ printf '%s\\036' \"${0##*/}\"; for a in \"$@\"; do printf '%s\\036' \"$a\"; "
         "done; printf '\\035'; } >> '" +
         log.string() + "'\n";
}

// After a write of a keeping stand-in: between keepEveryWrite and stopKeeping, a copy of the
// store as it stands now goes to the next free number.
std::string keepLine(const std::filesystem::path& kept, const std::filesystem::path& store) {
  // Each store gets its own numbered copies, e.g. kept/kde/1, kept/kde/2; n starts at 1 because
  // keepEveryWrite writes keep 0, and the loop takes the first number with no folder yet.
  const std::filesystem::path mine = kept / store.filename();
  const std::string folder = "'" + mine.string() + "'";
  return "if [ -f '" + (kept / "on").string() + "' ]; then n=1; while [ -d " + folder +
         "/$n ]; do n=$((n + 1)); done; /bin/cp -R '" + store.string() + "' " + folder +
         "/$n; fi\n";
}

}  // namespace

void ToolStandIns::addRecorder(const std::string& tool, const std::string& output) {
  // The output goes through a file and cat rather than into the script text, so any bytes, quotes
  // included, come out unchanged.
  auto outputFile = dir_ / (tool + ".out");
  std::ofstream(outputFile, std::ios::binary) << output;
  writeScript(bin_ / tool,
              "#!/bin/sh\n" + recordLine(log_) + "/bin/cat '" + outputFile.string() + "'\n");
}

// The stand-ins that keep a desktop's keys use shell built-ins only, besides the copies of
// keepEveryWrite: some tests run them a few hundred times.
void ToolStandIns::addKdeConfig(int plasma) {
  // The number picks the tool names: plasma 6 gives kwriteconfig6 and kreadconfig6.
  const std::string version = std::to_string(plasma);
  const auto store = dir_ / "kde";
  std::filesystem::create_directories(store);
  // The shared parser drops the values of --file and --group, keeps the word after --key, and
  // takes any other argument as the value, the last one winning: --file f --group g --key k v
  // stores v under key k.
  const std::string parse =
      "key=; value=\n"
      "while [ $# -gt 0 ]; do case \"$1\" in --file|--group) shift;; --key) shift; key=\"$1\";; "
      "*) value=\"$1\";; esac; shift; done\n";
  // printf '%s' writes the value with no line end, so kdeValue returns exactly what was written;
  // the keep line runs only after the key file is in place.
  writeScript(bin_ / ("kwriteconfig" + version), "#!/bin/sh\n" + recordLine(log_) + parse +
                                                     "printf '%s' \"$value\" > '" + store.string() +
                                                     "'/\"$key\"\n" + keepLine(kept_, store));
  // A key's one line is printed with a line end, as kreadconfig5 prints it.
  writeScript(bin_ / ("kreadconfig" + version),
              "#!/bin/sh\n" + recordLine(log_) + parse + "f='" + store.string() +
                  "'/\"$key\"\nv=\n[ -f \"$f\" ] && IFS= read -r v < \"$f\"\n"
                  "printf '%s\\n' \"$v\"\n");
}

void ToolStandIns::addGnomeConfig() {
  // A key is stored in a file named by the schema and key arguments joined with one space, the
  // form gnomeValue takes.
  const auto store = dir_ / "gnome";
  std::filesystem::create_directories(store);
  // get prints a stored key or, when there is none, two single quotes as for an empty string; set
  // leaves a value bare when it starts with a quote, is true or false, or is all digits, and
  // quotes it otherwise: 5 stays 5, -1 becomes '-1', and an empty value becomes ''.
  writeScript(bin_ / "gsettings",
              "#!/bin/sh\n" + recordLine(log_) + "f='" + store.string() +
                  "'/\"$2 $3\"\n"
                  "if [ \"$1\" = get ]; then\n"
                  "  if [ -f \"$f\" ]; then IFS= read -r v < \"$f\"; printf '%s\\n' \"$v\"; "
                  "else echo \"''\"; fi\n"
                  "elif [ \"$1\" = set ]; then\n"
                  "  v=$4\n"
                  "  case \"$v\" in \\'*|true|false) ;; ''|*[!0-9]*) v=\"'$v'\";; esac\n"
                  "  echo \"$v\" > \"$f\"\n" +
                  keepLine(kept_, store) + "fi\n");
}

// Without a key file this returns what the gsettings script prints for an unset key, two quotes
// and a line end, so both paths compare alike.
std::string ToolStandIns::gnomeValue(const std::string& key) const {
  const auto file = dir_ / "gnome" / key;
  return std::filesystem::exists(file) ? readFile(file) : "''\n";
}

// Earlier keeps are cleared first, so numbering restarts; the on file is what keepLine tests, and
// each store present now is copied as keep 0, so restoreWrite(0) returns to this state.
void ToolStandIns::keepEveryWrite() const {
  std::filesystem::remove_all(kept_);
  std::filesystem::create_directories(kept_);
  std::ofstream(kept_ / "on");
  for (const char* name : {"kde", "gnome"}) {
    if (!std::filesystem::exists(dir_ / name)) continue;
    std::filesystem::create_directories(kept_ / name);
    std::filesystem::copy(dir_ / name, kept_ / name / "0",
                          std::filesystem::copy_options::recursive);
  }
}

// Because n carries over from kde into gnome, the result is the larger of the two stores' counts:
// kde keeps 1 to 3 with gnome keeps 1 to 5 gives 5.
int ToolStandIns::keptWrites() const {
  int n = 0;
  for (const char* name : {"kde", "gnome"}) {
    while (std::filesystem::exists(kept_ / name / std::to_string(n + 1))) ++n;
  }
  return n;
}

// A store is replaced only when it has a keep with that number; a store without one is left as it
// stands.
void ToolStandIns::restoreWrite(int n) const {
  for (const char* name : {"kde", "gnome"}) {
    const auto from = kept_ / name / std::to_string(n);
    if (!std::filesystem::exists(from)) continue;
    std::filesystem::remove_all(dir_ / name);
    std::filesystem::copy(from, dir_ / name, std::filesystem::copy_options::recursive);
  }
}

// Only the marker goes; the scripts test it on each write, so later writes stop copying at once
// while the kept folders stay.
void ToolStandIns::stopKeeping() const {
  std::filesystem::remove(kept_ / "on");
}

// A key never written reads as an empty string, since readFile gives nothing for a file it cannot
// open.
std::string ToolStandIns::kdeValue(const std::string& key) const {
  return readFile(dir_ / "kde" / key);
}

// The value is written with no line end, as the kwriteconfig script stores it; the kde folder that
// addKdeConfig makes must already exist.
void ToolStandIns::setKdeValue(const std::string& key, const std::string& value) const {
  std::ofstream(dir_ / "kde" / key, std::ios::binary) << value;
}

void ToolStandIns::addWrapper(const std::string& tool, const std::string& command) {
  // exec replaces the script's shell, so the wrapped command's output and exit status reach the
  // caller directly.
  writeScript(bin_ / tool, "#!/bin/sh\n" + recordLine(log_) + "exec " + command + " \"$@\"\n");
}

void ToolStandIns::addCutOff(const std::string& tool, const std::string& firstArgument,
                             bool killCaller) {
  // The tool keeps its name in a folder of its own, so that its records still name it.
  const auto inner = dir_ / "inner";
  std::filesystem::create_directories(inner);
  std::filesystem::rename(bin_ / tool, inner / tool);
  // The count and limit files sit in dir_ named after the tool, e.g. gsettings.count and
  // gsettings.limit, the same names armCutOff and cutOffCalls use.
  const std::string state = (dir_ / tool).string();
  // An empty firstArgument turns the test into true, so every call counts; otherwise only calls
  // whose first argument matches exactly.
  const std::string matches =
      firstArgument.empty() ? "true" : "[ \"$1\" = '" + firstArgument + "' ]";
  // Without a limit file, calls pass straight through uncounted. With one, each matching call
  // bumps the count first: with a limit of 2, calls 1 and 2 run and call 3 onwards exits 0. The
  // wrapper writes no record, so only the calls it lets through are recorded.
  writeScript(bin_ / tool,
              "#!/bin/sh\n"
              "if [ -f '" +
                  state + ".limit' ] && " + matches +
                  "; then\n"
                  "  n=0; [ -f '" +
                  state + ".count' ] && read -r n < '" + state +
                  ".count'\n"
                  "  n=$((n + 1)); echo $n > '" +
                  state +
                  ".count'\n"
                  "  read -r limit < '" +
                  state +
                  ".limit'\n"
                  "  if [ $n -gt $limit ]; then\n" +
                  (killCaller ? "    kill -9 $PPID\n" : "") +
                  "    exit 0\n"
                  "  fi\n"
                  "fi\n"
                  "exec '" +
                  (inner / tool).string() + "' \"$@\"\n");
}

void ToolStandIns::armCutOff(const std::string& tool, int passing) const {
  // Removing the old count restarts numbering, so `passing` counts calls from now on.
  std::filesystem::remove(dir_ / (tool + ".count"));
  std::ofstream(dir_ / (tool + ".limit")) << passing << "\n";
}

void ToolStandIns::disarmCutOff(const std::string& tool) const {
  // The count file stays, so cutOffCalls still reports the calls made while armed.
  std::filesystem::remove(dir_ / (tool + ".limit"));
}

int ToolStandIns::cutOffCalls(const std::string& tool) const {
  // A missing count file reads as empty and gives 0; the file holds the number and a line end,
  // where stoi stops.
  const std::string count = readFile(dir_ / (tool + ".count"));
  return count.empty() ? 0 : std::stoi(count);
}

void ToolStandIns::addLink(const std::string& tool, const std::string& target) {
  // The link points at the real program, so calls to it are not recorded.
  std::filesystem::create_symlink(target, bin_ / tool);
}

// A field is pushed at its separator even when empty, so an empty argument gives an empty string;
// bytes after the last record end are left out.
std::vector<std::vector<std::string>> ToolStandIns::records() const {
  std::vector<std::vector<std::string>> calls;
  std::string text = readFile(log_);
  std::vector<std::string> call;
  std::string field;
  for (char c : text) {
    if (c == '\036') {
      call.push_back(field);
      field.clear();
    } else if (c == '\035') {
      calls.push_back(call);
      call.clear();
    } else {
      field += c;
    }
  }
  return calls;
}

void ToolStandIns::clearRecords() const {
  // Opening with trunc empties the log without removing it.
  std::ofstream(log_, std::ios::trunc);
}

// Binary mode keeps bytes as they are; a file that cannot be opened streams nothing, so the result
// is an empty string.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string runAndRead(const std::vector<std::string>& argv) {
  int fds[2];
  // O_CLOEXEC keeps both ends out of the child except as its duplicated standard output, so the
  // read below ends once every holder of that output has closed it.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  // Standard error goes to /dev/null, so only standard output is returned.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  // posix_spawnp searches PATH for args[0], and environ passes the environment as it now stands,
  // ScopedEnv changes included.
  int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must close before reading, or read would never see end of file while
  // this process still holds it.
  close(fds[1]);
  std::string out;
  // A failed spawn gives an empty string with no error; the exit status is collected but not
  // returned.
  if (error == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) out.append(buffer, n);
    int status;
    waitpid(pid, &status, 0);
  }
  close(fds[0]);
  return out;
}

int connectTo(int port) {
  // Only the loopback address is tried; the caller owns the returned descriptor and must close it.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::optional<std::string> rawHttp(int port, const std::string& request, const char* host,
                                   bool endRequest) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd == -1) return std::nullopt;
  // The 5 s receive time-out bounds the read loop when a server keeps the connection open; on
  // time-out recv fails and whatever came so far is returned.
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  // host must be a dotted IPv4 address.
  inet_pton(AF_INET, host, &address.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return std::nullopt;
  }
  // An empty request sends nothing, so the server sees a connection with no bytes; MSG_NOSIGNAL
  // turns a closed peer into an error rather than SIGPIPE.
  if (!request.empty()) send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // Shutting only the write side tells the server the request is over while the answer can still
  // be read.
  if (endRequest) shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0) answer.append(buffer, n);
  close(fd);
  // A connection that opened always gives a string, empty when the server closed without
  // answering, which tells an unanswered close apart from a refused connection.
  return answer;
}

bool mayGiveFilesAway() {
  // The effective user id is the one chown permission is judged by.
  return geteuid() == 0;
}

}  // namespace host_test
