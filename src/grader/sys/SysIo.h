// The grader's reads on raw descriptors: pipes from table hosts, which may
// be slow, flooded, or gone.
#ifndef SYMTAB_SYSIO_H
#define SYMTAB_SYSIO_H

#include <cstddef>
#include <string>

namespace sysio {

// Appends to `into` what `fd` holds now, up to `limit` bytes: on a
// non-blocking descriptor until it is empty, on a blocking one until its end.
// Returns the count of bytes read, or -1 at the end of the stream when
// nothing was read.
long readAvailable(int fd, std::string& into, std::size_t limit);

}  // namespace sysio

#endif  // SYMTAB_SYSIO_H
