// The table host's standard input: a stream socket (so that writing to a
// host that has gone raises no SIGPIPE in the grader), fed from the
// grader's own standard input one line at a time, and only when the table
// asks for one.
#ifndef SYMTAB_INPUTFEED_H
#define SYMTAB_INPUTFEED_H

#include <string>
#include <utility>

#include "sys/Fd.h"

// The byte that gives part `part` its turn at the grader's input, which has
// ended or not.
inline char inputTurn(int part, bool ended) {
  return static_cast<char>((ended ? 'a' : 'A') + part);
}

class InputFeed {
 public:
  // `inputEnded`: the submission's note that the grader's standard input has
  // ended, shared by its parts.
  explicit InputFeed(bool& _inputEnded) : inputEnded(_inputEnded) {}
  ~InputFeed() { close(); }
  InputFeed(const InputFeed&) = delete;
  InputFeed& operator=(const InputFeed&) = delete;

  // Takes the grader's end of the socket.
  void attach(sys::Fd fd) { feed = std::move(fd); }
  // A part run ahead of its turn (PartFork.h) reads the grader's input
  // only once `fd` gives it its turn's byte (inputTurn()); the bytes of
  // earlier parts that never read are passed over. The descriptor stays
  // its owner's.
  void awaitTurn(int fd, int _part) {
    turn = fd;
    part = _part;
  }

  // The table reads its input, which is dry: the next line of the grader's
  // goes to it once it has come, or the end of the input.
  void wantLine();
  // What to poll: the grader's standard input while a line is wanted, the
  // host's end while something waits to be written; -1 for none.
  int inputToPoll() const;
  int feedToPoll() const;
  // The descriptors polled are ready.
  void onInputReady() {
    if (turn >= 0) {
      takeTurn();
    } else {
      readLineByte();
    }
  }
  void onFeedReady() { writeFeed(); }
  // What reads the host's input from now on reads its end.
  void close();

 private:
  void readLineByte();
  void takeTurn();
  void writeFeed();

  bool& inputEnded;
  sys::Fd feed;
  int turn = -1;  // readable once the part's turn at the input has come
  int part = 0;
  bool wantsLine = false;  // the table waits for a line of the grader's
  std::string typed;       // of the grader's input, read so far
  std::string unsent;      // of the input, for the host, not yet written
};

#endif  // SYMTAB_INPUTFEED_H
