#include "run/InputFeed.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "sys/Retry.h"

void InputFeed::wantLine() {
  if (inputEnded) {
    close();
  } else if (feed) {
    wantsLine = true;
  }
}

int InputFeed::inputToPoll() const {
  if (!wantsLine || !unsent.empty()) {
    return -1;
  }
  return turn >= 0 ? turn : STDIN_FILENO;
}

void InputFeed::takeTurn() {
  char token = 0;
  const ssize_t n = sys::retry([&] { return ::read(turn, &token, 1); });
  if (n < 0 && errno == EAGAIN) {
    return;
  }
  if (n == 1 && token != inputTurn(part, false) &&
      token != inputTurn(part, true)) {
    return;  // an earlier part's, which never read
  }
  turn = -1;
  // No byte at all: the grader that would give it has gone.
  if (n != 1 || token == inputTurn(part, true)) {
    inputEnded = true;
    close();
  }
}

int InputFeed::feedToPoll() const { return unsent.empty() ? -1 : feed.get(); }

// Reads the grader's standard input by the byte, so that nothing past the
// line stays with the host: the rest answers later prompts.
void InputFeed::readLineByte() {
  char c = 0;
  const ssize_t n = sys::retry([&] { return ::read(STDIN_FILENO, &c, 1); });
  if (n < 0 && errno == EAGAIN) {
    return;
  }
  if (n == 1) {
    typed += c;
    if (c != '\n') {
      return;
    }
  } else {
    inputEnded = true;
  }
  unsent += typed;
  typed.clear();
  wantsLine = false;
  writeFeed();
}

void InputFeed::writeFeed() {
  while (!unsent.empty() && feed) {
    const ssize_t n = sys::retry([&] {
      return ::send(feed.get(), unsent.data(), unsent.size(), MSG_NOSIGNAL);
    });
    if (n < 0 && errno == EAGAIN) {
      return;
    }
    if (n <= 0) {
      unsent.clear();  // the host has closed its input
      break;
    }
    unsent.erase(0, static_cast<std::size_t>(n));
  }
  if (inputEnded && unsent.empty()) {
    close();
  }
}

void InputFeed::close() {
  feed.reset();
  wantsLine = false;
}
