// See SymbolTable.h. The counts are far from the suite's own (1, 10, 20).
#include "SymbolTable.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../sound/SymbolTable.cpp"

namespace scripted {
enum Count {
  abortAfterLine = 1001,
  signalMidLine,
  exitWithFour,
  throwText,
  spinForever,
  throwInt,
  promptThenRead,
  sleepForever,
  floodThreeMiB,
  allocateTooMuch,
};
}  // namespace scripted

void actOnBucketCount(int buckets) {
  switch (buckets) {
    case scripted::abortAfterLine:
      std::cout << "line" << std::endl;
      std::abort();
    case scripted::signalMidLine:
      std::cout << "half" << std::flush;
      std::raise(SIGTERM);
      break;
    case scripted::exitWithFour:
      std::exit(4);
    case scripted::throwText:
      throw std::runtime_error("no such key");
    case scripted::spinForever: {
      std::cout << "looping" << std::endl;
      volatile unsigned long spins = 0;
      for (;;) {
        spins = spins + 1;
      }
    }
    case scripted::throwInt:
      throw 42;
    case scripted::promptThenRead: {
      std::cout << "Reverse link check failed. Continue?" << std::flush;
      char reply = 0;
      std::cin >> reply;
      if (reply != 'y') {
        throw std::runtime_error("no reply");
      }
      break;
    }
    case scripted::sleepForever:
      for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    case scripted::floodThreeMiB: {
      const std::string line(1023, 'x');
      for (int i = 0; i < 3 * 1024; ++i) {
        std::cout << line << '\n';
      }
      std::cout.flush();
      break;
    }
    case scripted::allocateTooMuch: {
      std::vector<char> huge(std::size_t{8} << 30);
      std::cout << huge.size() << std::endl;
      break;
    }
    default:
      break;
  }
}
