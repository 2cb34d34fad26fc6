// symtab: the interactive console. It takes no arguments and runs until its
// standard input ends (exit status 0) or can no longer be read, memory runs
// out while it is read, or standard output can no longer be written (exit
// status 1). --help and --version say what it is; any other argument gets a
// line on standard error and exit status 2.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "Console.h"
#include "FdStreamBuf.h"

#ifndef SYMTAB_VERSION
#define SYMTAB_VERSION "unknown"
#endif

namespace {

constexpr const char* kUsage =
    "usage: symtab\n"
    "  a console for a hash table: type the number of buckets, then commands,\n"
    "  each a key and a second word (d deletes the key, g prints its value,\n"
    "  anything else is stored as its value); every bucket is listed after\n"
    "  each command. It runs until its input ends. See man symtab.\n"
    "  --help     print this and exit\n"
    "  --version  print the version and exit\n";

// Writes `text` to standard output; the exit status for having done so.
int say(const char* text) {
  return std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0
             ? EXIT_SUCCESS
             : EXIT_FAILURE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    return say(kUsage);
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    return say("symtab " SYMTAB_VERSION "\n");
  }
  if (argc > 1) {
    std::fprintf(stderr,
                 "symtab: takes no arguments, not '%s' (see symtab --help)\n",
                 argv[1]);
    return 2;
  }
  // The dialogue reads and writes the descriptors through buffers that wait
  // out a non-blocking pipe instead of failing on it. Static for their size
  // (64 KiB each); the streams get their own buffers back before main
  // returns, so nothing writes through them during exit.
  static FdInputBuf input(STDIN_FILENO);
  static FdOutputBuf output(STDOUT_FILENO);
  std::streambuf* const savedIn = std::cin.rdbuf(&input);
  std::streambuf* const savedOut = std::cout.rdbuf(&output);
  const int status = consoleMain();
  std::cin.rdbuf(savedIn);
  std::cout.rdbuf(savedOut);
  return status;
}
