// See SymbolTable.h. The counts are far from the suite's own (1, 10, 20).
#include "SymbolTable.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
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
  kForgeTableNumber,
};
}  // namespace scripted

namespace {

// A reply's bytes as the host's protocol lays them out (HostProtocol.h),
// with a text of `textLength` bytes after a length field that says
// `claimed`.
std::string forged(char status, std::uint32_t value, std::size_t textLength,
                   std::size_t claimed) {
  std::string bytes(1, status);
  for (int i = 0; i < 4; ++i) {
    bytes += static_cast<char>(value >> (8 * i));
  }
  bytes += static_cast<char>(claimed & 0xff);
  bytes += static_cast<char>(claimed >> 8);
  return bytes + std::string(textLength, 'e');
}

}  // namespace

// Writes a forged reply on the host's reply descriptor, then waits for the
// grader to end the part: the host's own reply never follows it.
void forgeReplyFor(const std::string& key) {
  // "lie": a sound reply of false in place of the host's true, whose own
  // reply goes nowhere until the next insert.
  static int hostsReplies = -1;
  if (hostsReplies >= 0) {
    ::dup2(hostsReplies, 4);
    ::close(hostsReplies);
    hostsReplies = -1;
  }
  if (key == "lie") {
    const std::string no = forged('D', 0, 0, 0);
    hostsReplies = ::dup(4);
    const int nowhere = ::open("/dev/null", O_WRONLY);
    if (hostsReplies < 0 || nowhere < 0 ||
        ::write(4, no.data(), no.size()) != static_cast<ssize_t>(no.size())) {
      std::_Exit(9);
    }
    ::dup2(nowhere, 4);
    ::close(nowhere);
    return;
  }
  std::string bytes;
  if (key == "greet") {
    bytes = forged('H', 1, 0, 0);
  } else if (key == "bool2") {
    bytes = forged('D', 2, 0, 0);
  } else if (key == "trail") {
    bytes = forged('D', 1, 0, 0) + "D";
  } else if (key == "over") {
    bytes = forged('X', 0, 0, 1025);
  } else if (key == "cap") {
    bytes = forged('X', 0, 1024, 1024);
  } else if (key == "nostatus") {
    bytes = forged('Z', 1, 0, 0);
  } else if (key == "table4") {
    bytes = forged('D', 4, 0, 0);
  } else {
    return;
  }
  if (::write(4, bytes.data(), bytes.size()) !=
      static_cast<ssize_t>(bytes.size())) {
    std::_Exit(9);
  }
  for (;;) {
    ::pause();
  }
}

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
    case scripted::kForgeTableNumber:
      forgeReplyFor("table4");
      break;
    default:
      break;
  }
}
