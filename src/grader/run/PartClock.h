// A part's time by the clock: its own wall-clock backstop, or what is left
// of the submission's time when that is sooner.
#ifndef SYMTAB_PARTCLOCK_H
#define SYMTAB_PARTCLOCK_H

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>

#include "report/Ending.h"

// A limit in the report's words: "0.3", "60".
inline std::string limitSeconds(std::chrono::milliseconds time) {
  std::ostringstream text;
  text << std::chrono::duration<double>(time).count();
  return text.str();
}

// The ending of the part that was running when the submission's time ran
// out, and of every part after it.
inline grading::Ending outOfBudget(std::chrono::milliseconds budget) {
  grading::Ending ending;
  ending.kind = grading::Ending::Kind::kOutOfSubmission;
  ending.detail = limitSeconds(budget);
  return ending;
}

class PartClock {
 public:
  using Clock = std::chrono::steady_clock;

  PartClock(std::chrono::milliseconds _wallLimit,
            std::chrono::milliseconds _submissionLimit,
            Clock::time_point budgetEnd)
      : wallLimit(_wallLimit),
        submissionLimit(_submissionLimit),
        deadline(std::min(Clock::now() + _wallLimit, budgetEnd)),
        byBudget(deadline == budgetEnd) {}

  // What is left of the part's time; zero or less once it is spent.
  std::chrono::milliseconds left() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 Clock::now());
  }
  bool spent() const { return Clock::now() >= deadline; }

  // How the part ends when its time by the clock is spent.
  grading::Ending outOfTime() const {
    if (byBudget) {
      return outOfBudget(submissionLimit);
    }
    grading::Ending ending;
    ending.kind = grading::Ending::Kind::kOutOfWallTime;
    ending.detail = limitSeconds(wallLimit);
    return ending;
  }

 private:
  std::chrono::milliseconds wallLimit;
  std::chrono::milliseconds submissionLimit;
  Clock::time_point deadline;
  bool byBudget;  // the deadline is the submission's, not the part's
};

#endif  // SYMTAB_PARTCLOCK_H
