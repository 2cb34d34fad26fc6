// The grader's checks of what a table host sends on its socket: the table's
// code shares the host's descriptors and may write anything there, so every
// reply is taken apart with care and held against the request it answers.
#ifndef SYMTAB_REPLYCHECK_H
#define SYMTAB_REPLYCHECK_H

#include <optional>
#include <string>

#include "host/HostProtocol.h"
#include "report/Ending.h"

namespace replycheck {

enum class Parsed { kIncomplete, kComplete, kMalformed };

// Takes the one reply that `pending` holds into `reply`, and clears
// `pending`. Malformed: a text longer than any reply's, or bytes after the
// reply (the host speaks only when asked).
Parsed parse(std::string& pending, hostproto::Reply& reply);

// How the part ends when `hello`, the host's first words, is no greeting of
// this protocol's version; nothing when it is.
std::optional<grading::Ending> checkGreeting(const hostproto::Reply& hello);

// How the part ends when `reply` does not answer `request`, or says that the
// operation threw or ran out of memory; nothing for a sound answer.
// `memoryMegabytes`: the limit, for the ending's words.
std::optional<grading::Ending> checkReply(const hostproto::Request& request,
                                          const hostproto::Reply& reply,
                                          unsigned memoryMegabytes);

// How the part ends when the host has spoken before a request: `pending`
// holds bytes that no request asked for.
std::optional<grading::Ending> checkQuiet(const std::string& pending);

grading::Ending protocolError(const char* what);
grading::Ending outOfMemory(unsigned memoryMegabytes);

}  // namespace replycheck

#endif  // SYMTAB_REPLYCHECK_H
