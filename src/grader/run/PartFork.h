// The parts of one submission side by side: the suite's 15 parts (its
// tests and the closing report) are cut into as many runs of consecutive
// parts as hosts may run at once, each run on a host of its own at once
// with the others, and their reports are put back in the suite's order,
// byte for byte as the parts one after another would have written them.
//
// The suite runs twice. The first time (the runner's dispatch) each part
// runs here on the grader's model alone, unseen, as a part after a host's
// end does: the suite's draws never depend on what the table answers, so
// each part's draws are made from the state the earlier parts left. At the
// first part of each run the grader forks a copy of itself, which holds
// that state and goes on through the suite as the grader would: it runs
// the parts of its run one after another on hosts of its own launcher (a
// launcher runs one host at a time), and ends after the last. The copy
// sends everything each part writes, and its outcome, over a pipe.
//
// The second time (after collect()) the suite writes its report, and each
// part's outcome is the copy's: what the copy wrote is shown once every
// earlier part has been, live from then on, so a prompt of the table's
// shows before its read. A part reads the grader's input only in its turn,
// once every earlier part has ended (InputFeed::awaitTurn), so the lines go
// to the parts in the suite's order. The submission's bound on shown output
// is applied here, in order, on the table's words that the copies mark.
#ifndef SYMTAB_PARTFORK_H
#define SYMTAB_PARTFORK_H

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "report/SuiteParts.h"
#include "run/HostRunner.h"
#include "sys/Fd.h"

class FrameBuf;
class CopyMarks;

class ParallelRunner final : public grading::PartRunner {
 public:
  // At most `parallel` hosts at once; with a class's pool of spare cores
  // (`corePool`: read end, write end), one at a time and one more for each
  // core taken from the pool, given back once it is not needed.
  ParallelRunner(HostRunner& hosts, unsigned parallel,
                 std::pair<int, int> corePool = {-1, -1});
  ~ParallelRunner() override;
  ParallelRunner(const ParallelRunner&) = delete;
  ParallelRunner& operator=(const ParallelRunner&) = delete;

  // From now on run() gives each part's outcome, in the suite's order.
  void collect();

  grading::PartOutcome run(std::ostream& report,
                           const grading::PartBody& part) override;

 private:
  // A copy of the grader, as the grader sees it.
  struct Copy {
    pid_t pid = -1;
    int first = 0;   // the first part of its run
    int end = 0;     // past its last part, the runs it took on included
    sys::Fd frames;  // what the copy writes, framed
    sys::Fd turn;    // the parts' turns at the grader's input
    sys::Fd go;      // one byte: the copy may start its run; later its
                     // ask to go on, and the answer
    bool started = false;
    bool absorbed = false;  // its run taken on by the copy before it
    std::string received;   // frames not yet shown
    bool ended = false;     // its pipe reached its end
    int status = -1;        // once reaped
    std::string forkError;
  };

  grading::PartOutcome dispatch(const grading::PartBody& part);
  void fork();
  void startCopy(int frames, int turn, int go);
  void startMore();
  bool waitingForCore() const;
  void giveBackSpareCores();
  grading::PartOutcome runHere(const grading::PartBody& part);
  bool mayGoOn();
  void answer(Copy& copy);
  grading::PartOutcome collectNext(std::ostream& report);
  Copy& ownerOf(int part);
  void pump();
  bool showFrames(Copy& copy, std::ostream& report,
                  std::optional<std::string>& result);
  void showTable(const std::string& bytes, std::size_t& shown,
                 std::streambuf* to, std::size_t* leftOut);
  grading::PartOutcome finished(Copy& copy,
                                const std::optional<std::string>& result);
  void reap(Copy& copy);
  void track(const std::string& bytes);
  void sayOwn(const std::string& bytes);

  HostRunner& hosts;
  int runLength;        // parts in each copy's run
  unsigned runsAtOnce;  // without a core from the pool
  int poolRead = -1;
  int poolWrite = -1;
  unsigned coresTaken = 0;  // from the pool, held now
  unsigned running = 0;     // copies started and not ended
  std::size_t nextToStart = 0;
  bool collecting = false;
  int nextPart = 0;  // of the pass the grader is in
  std::vector<Copy> copies;
  // What the earlier parts showed of the table's streams, as the report
  // has them: the submission's bound.
  std::size_t outputShown = 0;
  std::size_t errorsShown = 0;
  std::size_t partLeftOut = 0;
  bool atLineStart = true;  // of the part being shown
  bool inputEnded = false;
  // The grader's own lines on standard error, said once per submission
  // though each copy may say them.
  std::set<std::string> ownLinesSaid;
  std::string ownLine;  // the start of one, not yet ended
  // In a copy: its run's end, and its ways to the grader.
  int runEnd = -1;
  int copyFrames = -1;
  int copyGo = -1;
  std::unique_ptr<FrameBuf> copyOutput;
  std::unique_ptr<FrameBuf> copyErrors;
  std::unique_ptr<CopyMarks> copyMarks;
};

// How many parts a grader runs at once when it is not told: one per core.
unsigned defaultParallelParts();

#endif  // SYMTAB_PARTFORK_H
