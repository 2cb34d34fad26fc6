// symtab: the interactive console. It takes no arguments and runs until its
// standard input ends (exit status 0) or can no longer be read, memory runs
// out while it is read, or standard output can no longer be written (exit
// status 1).
#include <unistd.h>

#include <iostream>

#include "Console.h"
#include "FdStreamBuf.h"

int main() {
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
