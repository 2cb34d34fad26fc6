// The table host's standard input: a stream socket (so that writing to a
// host that has gone raises no SIGPIPE in the grader), fed from the
// grader's own standard input one line at a time, and only when the table
// asks for one.
#ifndef SYMTAB_INPUTFEED_H
#define SYMTAB_INPUTFEED_H

#include <string>
#include <utility>

#include "sys/Fd.h"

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

  // The table reads its input, which is dry: the next line of the grader's
  // goes to it once it has come, or the end of the input.
  void wantLine();
  // What to poll: the grader's standard input while a line is wanted, the
  // host's end while something waits to be written; -1 for none.
  int inputToPoll() const;
  int feedToPoll() const;
  // The descriptors polled are ready.
  void onInputReady() { readLineByte(); }
  void onFeedReady() { writeFeed(); }
  // What reads the host's input from now on reads its end.
  void close();

 private:
  void readLineByte();
  void writeFeed();

  bool& inputEnded;
  sys::Fd feed;
  bool wantsLine = false;  // the table waits for a line of the grader's
  std::string typed;       // of the grader's input, read so far
  std::string unsent;      // of the input, for the host, not yet written
};

#endif  // SYMTAB_INPUTFEED_H
