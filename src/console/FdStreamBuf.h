// Stream buffers straight on a file descriptor, for the console's standard
// input and output. A descriptor that a parent process made non-blocking
// reports EAGAIN whenever its pipe is empty or full; these buffers then wait
// for it with poll and go on, so only a real error fails the stream.
#ifndef SYMTAB_FDSTREAMBUF_H
#define SYMTAB_FDSTREAMBUF_H

#include <streambuf>

// Reads from `fd`, which it does not own. A read error ends the stream like
// the end of input does; failed() tells the two apart afterwards.
class FdInputBuf : public std::streambuf {
 public:
  explicit FdInputBuf(int _fd) : fd(_fd) {}
  FdInputBuf(const FdInputBuf&) = delete;
  FdInputBuf& operator=(const FdInputBuf&) = delete;

  // True once a read has failed with an error other than EAGAIN or EINTR.
  bool failed() const { return hasFailed; }

 protected:
  int_type underflow() override;

 private:
  static constexpr int kSize = 1 << 16;
  int fd;
  bool hasFailed = false;
  char buffer[kSize];
};

// Writes to `fd`, which it does not own, whenever its buffer fills or the
// stream is flushed, so the bytes and the moments they leave are the
// caller's flushes. After a failed write every later write fails too, and
// the stream goes bad.
class FdOutputBuf : public std::streambuf {
 public:
  explicit FdOutputBuf(int _fd) : fd(_fd) { setp(buffer, buffer + kSize); }
  FdOutputBuf(const FdOutputBuf&) = delete;
  FdOutputBuf& operator=(const FdOutputBuf&) = delete;
  // Whatever is left unflushed is written; a failure goes unreported, as
  // with any stream closed without a flush.
  ~FdOutputBuf() override { writeOut(); }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  static constexpr int kSize = 1 << 16;
  // Writes the buffered bytes; false once a write has failed.
  bool writeOut();

  int fd;
  bool hasFailed = false;
  char buffer[kSize];
};

#endif  // SYMTAB_FDSTREAMBUF_H
