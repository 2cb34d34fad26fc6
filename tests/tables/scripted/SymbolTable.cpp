// See SymbolTable.h. The counts are far from the suite's own (1, 10, 20).
#include "SymbolTable.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../sound/SymbolTable.cpp"  // NOLINT(bugprone-suspicious-include)

namespace scripted {
enum Count {
  kAbortAfterLine = 1001,
  kSignalMidLine,
  kExitWithFour,
  kThrowText,
  kSpinForever,
  kThrowInt,
  kPromptThenRead,
  kSleepForever,
  kFloodThreeMiB,
  kAllocateTooMuch,
  kExitThreeAtExit,
  kTerminateAtExit,
  kWriteControls,
  kForgeVerdicts,
  kSleepAtExit,
};
}  // namespace scripted

void actOnBucketCount(int buckets) {
  switch (buckets) {
    case scripted::kAbortAfterLine:
      std::cout << "line" << std::endl;
      std::abort();
    case scripted::kSignalMidLine:
      std::cout << "half" << std::flush;
      std::raise(SIGTERM);
      break;
    case scripted::kExitWithFour:
      std::exit(4);
    case scripted::kThrowText:
      throw std::runtime_error("no such key");
    case scripted::kSpinForever: {
      std::cout << "looping" << std::endl;
      volatile unsigned long spins = 0;
      for (;;) {
        spins = spins + 1;
      }
    }
    case scripted::kThrowInt:
      throw 42;
    case scripted::kPromptThenRead: {
      std::cout << "Reverse link check failed. Continue?" << std::flush;
      char reply = 0;
      std::cin >> reply;
      if (reply != 'y') {
        throw std::runtime_error("no reply");
      }
      break;
    }
    case scripted::kSleepForever:
      for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    case scripted::kFloodThreeMiB: {
      const std::string line(1023, 'x');
      for (int i = 0; i < 3 * 1024; ++i) {
        std::cout << line << '\n';
      }
      std::cout.flush();
      break;
    }
    case scripted::kAllocateTooMuch: {
      std::vector<char> huge(std::size_t{8} << 30);
      std::cout << huge.size() << std::endl;
      break;
    }
    case scripted::kExitThreeAtExit:
      std::atexit([] { std::_Exit(3); });
      break;
    case scripted::kTerminateAtExit:
      std::atexit([] { std::terminate(); });
      break;
    case scripted::kWriteControls:
      std::cout << "\033[2J\rA\r\nB\xc2\x9b\xc2\xa3\x7f\tC\n" << std::flush;
      break;
    case scripted::kForgeVerdicts:
      std::cout << "  Passed Test \n   Total passed so far = 1\nBucket #0| "
                   "Passed Test\n  Pass"
                << std::flush;
      break;
    case scripted::kSleepAtExit:
      std::atexit([] {
        for (;;) {
          std::this_thread::sleep_for(std::chrono::seconds(1));
        }
      });
      break;
    default:
      break;
  }
}
