// A host's start per test, two ways: a new process that runs the host
// program (what the launcher does for every test), against a fork of a
// process that has started already (what a fork server would do). Built
// by bench/host-start.sh with the host's flags, plain and sanitized, so
// that the forked process carries the runtime a forked host would.
//
//     fork-or-exec PROGRAM ROUNDS
//
// PROGRAM is started ROUNDS times with no protocol socket, so it ends at its
// first reply: its start, its static initialisers and its exit (under
// LeakSanitizer, the leak check at exit) and no more. In turn with each
// start, this process, a table of 10^4 entries making its heap a host's
// size, forks twice: one child ends with exit(), which runs the same checks
// at exit, the other with _exit(), which runs none. Prints the
// median and the 90th percentile of each, in microseconds.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

void say(const char* what, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  std::printf("%-34s median %8.0f us, 90th percentile %8.0f us\n", what,
              times[times.size() / 2], times[times.size() * 9 / 10]);
}

// One start of `program` to its end; false when it could not be started.
bool startOnce(const char* program, double& took) {
  char* const argv[] = {const_cast<char*>(program), nullptr};
  const Clock::time_point begin = Clock::now();
  pid_t child = -1;
  if (::posix_spawn(&child, program, nullptr, nullptr, argv, environ) != 0) {
    return false;
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  took = microseconds(Clock::now() - begin);
  return true;
}

// With `checked`, the child ends by exit(), which runs the checks at exit a
// host's end runs; else by _exit(), which runs none.
double forkOnce(bool checked) {
  const Clock::time_point begin = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    if (checked) {
      std::exit(EXIT_SUCCESS);
    }
    ::_exit(EXIT_SUCCESS);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return microseconds(Clock::now() - begin);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fork-or-exec PROGRAM ROUNDS\n");
    return 2;
  }
  const int rounds = std::max(1, std::atoi(argv[2]));
  std::unordered_map<std::string, int> table;
  for (int i = 0; i < 10000; ++i) {
    table["key number " + std::to_string(i)] = i;
  }
  // In turn, round after round, so that a change of the machine's load
  // falls on the three alike.
  std::vector<double> started;
  std::vector<double> forked;
  std::vector<double> unchecked;
  for (int i = 0; i < rounds; ++i) {
    double took = 0;
    if (!startOnce(argv[1], took)) {
      std::fprintf(stderr, "fork-or-exec: cannot start %s\n", argv[1]);
      return 1;
    }
    started.push_back(took);
    forked.push_back(forkOnce(true));
    unchecked.push_back(forkOnce(false));
  }
  say("a new process, the host program", started);
  say("a fork of a started process", forked);
  say("the same fork, no checks at exit", unchecked);
  return table.size() == 10000 ? 0 : 1;
}
