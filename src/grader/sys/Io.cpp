/*
 * Reads and writes descriptors and whole files through loops that cope with short reads and writes
 * and keep what is read within a limit. The whole-file functions open their own Fd and pass its
 * descriptor to readUpTo or writeAll, while readAvailable works on a descriptor that stays the
 * caller's. Failures come back as an Error, except in readBounded, which gives an empty string,
 * and in the two counting readers, which use -1.
 */
#include "sys/Io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "sys/Fd.h"
#include "sys/Retry.h"

namespace sys {

namespace {

constexpr std::size_t kChunk = 65536;

// Appends up to `limit` bytes of `fd` to `into`, until its end; the count
// read, or -1 with errno when a read failed.
long readUpTo(int fd, std::string& into, std::size_t limit) {
  char buffer[kChunk];
  std::size_t total = 0;
  while (total < limit) {
    const ssize_t n = retry([&] {
      // Asking for no more than what is left keeps the total within the limit: with a limit of
      // 65537, a full first read of 65536 leaves a second one asking for 1 byte.
      return ::read(fd, buffer, std::min(sizeof buffer, limit - total));
    });
    if (n < 0) {
      return -1;
    }
    if (n == 0) {
      break;
    }
    into.append(buffer, static_cast<std::size_t>(n));
    total += static_cast<std::size_t>(n);
  }
  return static_cast<long>(total);
}

bool isFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

Status writeAll(int fd, std::string_view text) {
  // write may take part of the text, so the loop drops what was taken and goes on with the rest;
  // an empty text succeeds without a write.
  while (!text.empty()) {
    const ssize_t n =
        retry([&] { return ::write(fd, text.data(), text.size()); });
    if (n < 0) {
      return failErrno("cannot write");
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

long readAvailable(int fd, std::string& into, std::size_t limit) {
  char buffer[kChunk];
  std::size_t total = 0;
  while (total < limit) {
    const ssize_t n = retry([&] {
      return ::read(fd, buffer, std::min(sizeof buffer, limit - total));
    });
    // The end is reported when this call has read nothing: bytes that came before it are returned
    // first, and the next call gives -1. A failed read, such as on an empty non-blocking pipe,
    // ends the loop instead and returns the count so far, which may be 0.
    if (n == 0 && total == 0) {
      return -1;
    }
    if (n <= 0) {
      break;
    }
    into.append(buffer, static_cast<std::size_t>(n));
    total += static_cast<std::size_t>(n);
  }
  return static_cast<long>(total);
}

Expected<std::string> readFile(const std::string& path, std::size_t limit) {
  const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    return failErrno("cannot open " + path);
  }
  std::string text;
  // One byte past the limit tells a file of exactly `limit` bytes from a
  // longer one.
  const std::size_t asked = limit == SIZE_MAX ? limit : limit + 1;
  if (readUpTo(file.get(), text, asked) < 0) {
    return failErrno("cannot read " + path);
  }
  if (text.size() > limit) {
    return fail(path + " holds more than " + std::to_string(limit) + " bytes",
                EFBIG);
  }
  return text;
}

std::string readBounded(const std::string& path, std::size_t limit) {
  const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    return {};
  }
  std::string text;
  if (readUpTo(file.get(), text, limit) < 0) {
    return {};
  }
  struct stat info {};
  // The size is asked for once the text has filled the limit: 100 bytes of a 250-byte file are
  // followed by "[150 more bytes left out]", so the result can be longer than the limit.
  if (text.size() == limit && ::fstat(file.get(), &info) == 0 &&
      static_cast<std::size_t>(info.st_size) > limit) {
    text += "\n[" +
            std::to_string(static_cast<std::size_t>(info.st_size) - limit) +
            " more bytes left out]\n";
  }
  return text;
}

Status writeFile(const std::string& path, std::string_view text, mode_t mode) {
  // Not const, because the descriptor is released below to check its close; the destructor then
  // holds -1 and does not close it again.
  Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!file) {
    return failErrno("cannot write " + path);
  }
  if (Status written = writeAll(file.get(), text); !written) {
    return fail(
        "cannot write " + path + ": " + std::strerror(written.error().code),
        written.error().code);
  }
  // A full disk may show only at close.
  if (::close(file.release()) != 0) {
    return failErrno("cannot write " + path);
  }
  return {};
}

Status makeFolders(const std::string& path, mode_t mode) {
  // The search starts at 1 to pass over a leading '/'. "/a/b" makes "/a", then "/a/b" on the last
  // round, where slash is npos and substr takes the whole path.
  for (std::size_t slash = path.find('/', 1);;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    // mkdir is tried before looking, so a folder that another process makes meanwhile is accepted;
    // a plain file of that name is still a failure.
    if (!folder.empty() && ::mkdir(folder.c_str(), mode) != 0 &&
        !(errno == EEXIST && isFolder(folder))) {
      return failErrno("cannot make the folder " + folder);
    }
    if (slash == std::string::npos) {
      return {};
    }
  }
}

}  // namespace sys
