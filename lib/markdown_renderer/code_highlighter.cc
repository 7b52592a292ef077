#include "lib/markdown_renderer/code_highlighter.h"

#include <glib-unix.h>
#include <spawn.h>
#include <glib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "corvelo_build_paths.h"
#include "embedding/engine.h"
#include "lib/core/async/offload.h"
#include "lib/core/async/task.h"
#include "lib/core/json_depth.h"
#include "lib/core/log.h"

namespace corvelo::markdown {

namespace {

namespace fs = std::filesystem;

constexpr const char* kHighlighterName = "corvelo-highlighter";
// Starts after the first; a highlighter that keeps ending is given up for this run.
constexpr int kRestarts = 3;

// Beside the host (bin/plugins), or in the build tree for the tests.
std::string highlighterPath() {
  std::error_code ec;
  const std::string exeDir = embedding::Project::currentExecutableDir();
  if (!exeDir.empty()) {
    const fs::path beside = fs::path(exeDir) / "plugins" / kHighlighterName;
    if (fs::exists(beside, ec)) return beside.string();
  }
#ifdef CORVELO_BUILD_PLUGIN_DIR
  const fs::path built = fs::path(CORVELO_BUILD_PLUGIN_DIR) / kHighlighterName;
  if (fs::exists(built, ec)) return built.string();
#endif
  return "";
}

// The highlighter process and the requests it has not answered yet (UI thread only). Requests
// and answers are JSON, one per line, over a socket that is the process's standard input and
// output (a socket, not pipes: writing to a process that has ended must not raise SIGPIPE).
class Highlighter {
 public:
  static Highlighter& instance() {
    static Highlighter* highlighter = new Highlighter();  // lives as long as the process
    return *highlighter;
  }

  bool running() {
    if (socket_ < 0) start();
    return socket_ >= 0 || starting_;
  }

  bool send(uint64_t view, const std::string& language, const std::string& code, int first,
            int last, CodeHighlighter::Ready ready) {
    if (!running()) return false;
    const uint64_t number = ++lastRequest_;
    const nlohmann::json request = {{"request", number}, {"view", view},   {"language", language},
                                    {"code", code},      {"first", first}, {"last", last}};
    // Waiting before it is written: should writing find the process gone, it is answered.
    pending_[number] = Pending{view, std::move(ready)};
    // Invalid UTF-8 is replaced; such lines then do not match their answer and stay plain.
    write(request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    return true;
  }

  void closeView(uint64_t view) {
    for (auto it = pending_.begin(); it != pending_.end();)
      it = it->second.view == view ? pending_.erase(it) : std::next(it);
    if (socket_ >= 0 || starting_) write(nlohmann::json{{"close", view}}.dump() + "\n");
  }

 private:
  struct Pending {
    uint64_t view;
    CodeHighlighter::Ready ready;
  };

  // The process starts on a worker, so that the UI thread never waits for its exec; what is
  // asked meanwhile waits in unsent_.
  void start() {
    if (starting_ || starts_ > kRestarts) return;
    ++starts_;
    const std::string path = highlighterPath();
    if (path.empty()) {
      starts_ = kRestarts + 1;
      logLine(std::string("Code highlighting is off: ") + kHighlighterName + " was not found");
      return;
    }
    starting_ = true;
    corvelo::spawn(startProcess(path));
  }

  struct Started {
    int socket = -1;
    pid_t pid = 0;
    std::string error;
  };

  static Started startOnWorker(const std::string& path) {
    Started started;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      started.error = g_strerror(errno);
      return started;
    }
    // posix_spawn does not copy the app's page tables, as fork would (which also stalls the
    // UI thread's page faults meanwhile); the child keeps no descriptor but its socket.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (failed != 0) {
      close(ends[0]);
      started.error = g_strerror(failed);
      return started;
    }
    started.pid = pid;
    g_unix_set_fd_nonblocking(ends[0], TRUE, nullptr);
    started.socket = ends[0];
    return started;
  }

  Task<void> startProcess(std::string path) {
    auto starting = offload([path] { return startOnWorker(path); });
    const Started started = co_await starting;
    starting_ = false;
    if (started.socket < 0) {
      logLine("Code highlighting is off: " + started.error);
      ended();
      co_return;
    }
    socket_ = started.socket;
    reading_ = g_unix_fd_add(socket_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                             &Highlighter::onReadable, this);
    g_child_watch_add(started.pid, [](GPid, gint, gpointer) {}, nullptr);  // reaps it
    flush();
  }

  void write(std::string line) {
    unsent_ += line;
    flush();
  }

  void flush() {
    if (socket_ < 0) return;  // still starting
    while (!unsent_.empty()) {
      const ssize_t wrote = ::send(socket_, unsent_.data(), unsent_.size(), MSG_NOSIGNAL);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0 && errno == EAGAIN) {
        if (!writing_)
          writing_ = g_unix_fd_add(socket_, static_cast<GIOCondition>(G_IO_OUT | G_IO_ERR),
                                   &Highlighter::onWritable, this);
        return;
      }
      if (wrote < 0) return ended();
      unsent_.erase(0, static_cast<size_t>(wrote));
    }
    if (writing_) g_source_remove(writing_);
    writing_ = 0;
  }

  static gboolean onWritable(gint, GIOCondition, gpointer self) {
    auto* highlighter = static_cast<Highlighter*>(self);
    const guint source = highlighter->writing_;
    highlighter->flush();
    // flush() removed the watch when all went out (or the process ended).
    return highlighter->writing_ == source ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  static gboolean onReadable(gint, GIOCondition, gpointer self) {
    auto* highlighter = static_cast<Highlighter*>(self);
    char chunk[65536];
    for (;;) {
      const ssize_t got = ::recv(highlighter->socket_, chunk, sizeof chunk, 0);
      if (got > 0) {
        highlighter->received_.append(chunk, static_cast<size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN) break;
      highlighter->answerAll();
      highlighter->reading_ = 0;  // this source goes with the return below
      highlighter->ended();
      return G_SOURCE_REMOVE;
    }
    highlighter->answerAll();
    return G_SOURCE_CONTINUE;
  }

  void answerAll() {
    size_t start = 0;
    for (size_t end; (end = received_.find('\n', start)) != std::string::npos; start = end + 1)
      answer(std::string_view(received_).substr(start, end - start));
    received_.erase(0, start);
  }

  void answer(std::string_view line) {
    const nlohmann::json reply = parseBoundedJson(line);
    if (!reply.is_object() || !reply.contains("request")) return;
    auto found = pending_.find(reply.value("request", uint64_t{0}));
    if (found == pending_.end()) return;  // its view has gone
    CodeHighlighter::Ready ready = std::move(found->second.ready);
    pending_.erase(found);
    CodeHighlighter::Lines lines;
    if (const auto it = reply.find("lines"); it != reply.end() && it->is_array())
      for (const auto& nodes : *it) {
        auto& line = lines.emplace_back();
        if (nodes.is_array())
          for (const auto& node : nodes)
            if (node.is_array() && node.size() == 2 && node[0].is_string() && node[1].is_string())
              line.push_back(HiNode{node[0].get<std::string>(), node[1].get<std::string>(), {}});
      }
    ready(reply.value("first", 0), std::move(lines));
  }

  // The process went (or its pipe broke): every request still waiting is answered with no
  // lines, so that its view asks again, which starts the highlighter again.
  void ended() {
    if (reading_) g_source_remove(reading_);
    if (writing_) g_source_remove(writing_);
    reading_ = writing_ = 0;
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
    unsent_.clear();
    received_.clear();
    // One at a time: an answer can close other views, whose requests then must not run, and
    // a view may ask again at once, which starts a new process with requests of its own.
    const uint64_t last = lastRequest_;
    while (!pending_.empty() && pending_.begin()->first <= last) {
      auto request = pending_.extract(pending_.begin());
      request.mapped().ready(0, {});
    }
  }

  int socket_ = -1;
  guint reading_ = 0;
  guint writing_ = 0;
  int starts_ = 0;
  bool starting_ = false;
  uint64_t lastRequest_ = 0;
  std::string unsent_;
  std::string received_;
  std::map<uint64_t, Pending> pending_;
};

uint64_t nextViewId() {
  static uint64_t last = 0;
  return ++last;
}

}  // namespace

void prepareHighlighting() {
  Highlighter::instance().running();
}

CodeHighlighter::CodeHighlighter(std::string language)
    : language_(std::move(language)), id_(nextViewId()) {}

CodeHighlighter::~CodeHighlighter() {
  Highlighter::instance().closeView(id_);
}

bool CodeHighlighter::request(const std::string& code, int first, int last, Ready ready) {
  return Highlighter::instance().send(id_, language_, code, first, last, std::move(ready));
}

}  // namespace corvelo::markdown
