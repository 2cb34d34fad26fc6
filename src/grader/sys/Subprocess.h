// Starting programs for the grader without a shell: the compiler for a table
// host, and the grader itself for each submission of a class. Every argument
// is passed as it is, so a folder name is data, never a command.
#ifndef SYMTAB_SUBPROCESS_H
#define SYMTAB_SUBPROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace subprocess {

// Where a child's standard streams go; -1 leaves the stream as this
// process has it.
struct Streams {
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts argv[0] (looked up on PATH when it has no '/') with `streams`;
// returns its process id, or -1 with `error` set to why it could not start.
pid_t start(const std::vector<std::string>& argv, const Streams& streams,
            std::string& error);

// Waits for the child `pid` and returns its wait status, as waitpid() gives
// it; -1 when there was no such child.
int wait(pid_t pid);

// How a wait status reads: "exit status 3", "signal SIGSEGV".
std::string describeStatus(int status);

// Up to `limit` bytes of the file at `path`, and a line saying how many were
// left out; empty when it cannot be read.
std::string readBounded(const std::string& path, std::size_t limit);

}  // namespace subprocess

#endif  // SYMTAB_SUBPROCESS_H
