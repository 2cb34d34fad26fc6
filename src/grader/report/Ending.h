// How a part of the suite ended when it did not run to its verdict: a value
// made where the part ends, and turned into words in one place for the
// report's line and in one for the JSON.
#ifndef SYMTAB_ENDING_H
#define SYMTAB_ENDING_H

#include <string>

#include "text/Shown.h"

namespace grading {

struct Ending {
  enum class Kind {
    kEnded,            // status: the host's wait status; detail: its words
    kEndedUnseen,      // the host ended and no wait status came
    kBeforeServing,    // as kEnded, before the host's greeting
    kNoGreeting,       // its first words were not the host's greeting
    kOutOfCpuTime,     // detail: the limit in seconds
    kOutOfWallTime,    // detail: the limit in seconds
    kOutOfSubmission,  // detail: the submission's limit in seconds
    kOutOfMemory,      // detail: the limit in MB
    kThrew,            // detail: what() or the thrown type
    kOutputBound,      // detail: the stream; status: the bound in MiB
    kProtocol,         // detail: what was wrong with the reply
    kCouldNotRun,      // detail: why
    kTooManyTasks,     // status: the bound of threads and processes
    kTooManyFiles,     // status: the bound of files in /tmp
  };

  Kind kind = Kind::kEndedUnseen;
  int status = 0;
  // The suite's operation it happened in, as describeRequest() writes it;
  // empty when between operations.
  std::string operation;
  std::string detail;
};

// The words of an ending, without indent: "ended by signal SIGSEGV
// (Segmentation fault) in deleteKey(\"foo\")", before the door.
inline std::string endingWords(const Ending& ending) {
  using Kind = Ending::Kind;
  const std::string in =
      ending.operation.empty() ? "" : " in " + ending.operation;
  switch (ending.kind) {
    case Kind::kEnded:
      return ending.detail + in;
    case Kind::kEndedUnseen:
      return "ended without a word" + in;
    case Kind::kBeforeServing:
      return "ended before it could serve the suite: " + ending.detail + in;
    case Kind::kNoGreeting:
      return "ended before it could serve the suite: its first words were "
             "no greeting of the table host" +
             in;
    case Kind::kOutOfCpuTime:
      return "ran out of time: stopped after " + ending.detail + " seconds" +
             in;
    case Kind::kOutOfWallTime:
      return "ran out of time: stopped after " + ending.detail +
             " seconds by the clock" + in;
    case Kind::kOutOfSubmission:
      return "ran out of time: the submission's " + ending.detail +
             " seconds by the clock were spent" + in;
    case Kind::kOutOfMemory:
      return "ran out of memory: it needed more than the limit of " +
             ending.detail + " MB" + in;
    case Kind::kThrew:
      // The operation goes before the exception's own words.
      return "ended by an exception" + in + ": " + ending.detail;
    case Kind::kOutputBound:
      return "wrote more than " + std::to_string(ending.status) + " MiB to " +
             ending.detail + ": stopped there" + in;
    case Kind::kProtocol:
      return "broke the table host's protocol: " + ending.detail + in;
    case Kind::kCouldNotRun:
      return "could not be run: " + ending.detail + in;
    case Kind::kTooManyTasks:
      return "ran more than " + std::to_string(ending.status) +
             " threads and processes at once: stopped there" + in;
    case Kind::kTooManyFiles:
      return "made more than " + std::to_string(ending.status) +
             " files in /tmp: stopped there" + in;
  }
  return {};
}

// The words as the report, the JSON's "ending" and the gradebook show
// them: one line, whatever an exception's text holds (a table's exception
// and its type name are its own words).
inline shown::Shown endingText(const Ending& ending) {
  return shown::asLine(endingWords(ending));
}

// The report's line: the words, indented as the suite's notes are.
inline shown::Shown endingLine(const Ending& ending) {
  return shown::asLine("   " + endingWords(ending));
}

// What was wrong with a reply, each written here once.
namespace protocol {
constexpr const char* kNoReply = "its reply was no reply of the host's";
constexpr const char* kGreetedAgain = "it greeted again";
constexpr const char* kSpokeUnasked = "it spoke unasked";
inline std::string refused(const std::string& why) {
  return "the host refused the request (" + why + ")";
}
}  // namespace protocol

}  // namespace grading

#endif  // SYMTAB_ENDING_H
