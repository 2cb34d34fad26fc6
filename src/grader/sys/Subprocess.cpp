/*
 * Runs a program through posix_spawnp with chosen standard streams, waits for it, words its
 * status, and reads back a bounded part of a file. A pid from start() should go to wait() once,
 * which reaps the child; describeStatus() accepts whatever wait() returns, -1 included. Apart from
 * the redirected streams, the child inherits this process's environment, signal mask and process
 * group.
 */
#include "sys/Subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

extern char** environ;  // NOLINT(readability-identifier-naming): POSIX's

namespace subprocess {

namespace {

// posix_spawn's file actions, released however start() returns.
class FileActions {
 public:
  // `ok` also guards the destructor, as actions that were never initialised must not be destroyed.
  FileActions() { ok = ::posix_spawn_file_actions_init(&actions) == 0; }
  ~FileActions() {
    if (ok) {
      ::posix_spawn_file_actions_destroy(&actions);
    }
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  // Makes `from` the child's descriptor `to`; nothing for from == -1.
  bool redirect(int from, int to) {
    return from < 0 ||
           ::posix_spawn_file_actions_adddup2(&actions, from, to) == 0;
  }

  bool ok = false;
  posix_spawn_file_actions_t actions{};
};

}  // namespace

pid_t start(const std::vector<std::string>& argv, const Streams& streams,
            std::string& error) {
  if (argv.empty()) {
    error = "no program to run";
    return -1;
  }
  // These pointers lead into argv's own strings, so argv must not change before the spawn call
  // returns.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  FileActions actions;
  if (!actions.ok || !actions.redirect(streams.in, STDIN_FILENO) ||
      !actions.redirect(streams.out, STDOUT_FILENO) ||
      !actions.redirect(streams.err, STDERR_FILENO)) {
    error = std::strerror(errno);
    return -1;
  }
  pid_t pid = -1;
  const int failed = ::posix_spawnp(&pid, args[0], &actions.actions, nullptr,
                                    args.data(), environ);
  if (failed != 0) {
    error = std::strerror(failed);
    return -1;
  }
  return pid;
}

int wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return status;
}

std::string describeStatus(int status) {
  if (status < 0) {
    return "no status";
  }
  if (WIFEXITED(status)) {
    return "exit status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    const char* name = ::sigabbrev_np(WTERMSIG(status));
    return name != nullptr ? std::string("signal SIG") + name
                           : "signal " + std::to_string(WTERMSIG(status));
  }
  return "status " + std::to_string(status);
}

// With a limit of 10, a file of 25 bytes gives its first 10 and a line saying 15 were left out;
// one of exactly 10 gets no such line.
std::string readBounded(const std::string& path, std::size_t limit) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return {};
  }
  std::string text(limit, '\0');
  file.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<std::size_t>(file.gcount()));
  // Only a full buffer can leave bytes behind. A short read has met the end and put the stream in
  // a failed state, where seeking would not work.
  if (text.size() == limit) {
    file.seekg(0, std::ios::end);
    const auto total = static_cast<std::size_t>(file.tellg());
    if (total > limit) {
      text += "\n[" + std::to_string(total - limit) + " more bytes left out]\n";
    }
  }
  return text;
}

}  // namespace subprocess
