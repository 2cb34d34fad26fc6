// The grader's reads and writes on raw descriptors and whole files: pipes
// from table hosts, which may be slow, flooded, or gone, and files a table
// or a build may have made as large as it could.
#ifndef SYMTAB_SYS_IO_H
#define SYMTAB_SYS_IO_H

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "sys/Result.h"

namespace sys {

// Writes all of `text` to `fd`, which blocks; an Error when a write fails.
Status writeAll(int fd, std::string_view text);

// Appends to `into` what `fd` holds now, up to `limit` bytes: on a
// non-blocking descriptor until it is empty, on a blocking one until its end.
// Returns the count of bytes read, or -1 at the end of the stream when
// nothing was read.
long readAvailable(int fd, std::string& into, std::size_t limit);

// The whole file at `path`; an Error when it cannot be read or holds more
// than `limit` bytes (code EFBIG). Memory grows with what is read, never to
// the limit up front.
Expected<std::string> readFile(const std::string& path, std::size_t limit);

// Up to `limit` bytes of the file at `path`, and a line saying how many were
// left out; empty when it cannot be read.
std::string readBounded(const std::string& path, std::size_t limit);

// Makes (or empties) the file at `path`, with `mode` when it is new, and
// writes `text` to it.
Status writeFile(const std::string& path, std::string_view text,
                 mode_t mode = 0666);

// Makes the folder `path` and those above it that are missing, each with
// `mode`; a folder that is already there is no failure.
Status makeFolders(const std::string& path, mode_t mode = 0777);

}  // namespace sys

#endif  // SYMTAB_SYS_IO_H
