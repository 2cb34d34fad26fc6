// The shared part of a table host, compiled once for every table
// (HostMain.cpp, HostServe.cpp): it serves the grader's requests on the
// table's side (TableSide.h). This header includes no header of the
// table's, so that the shared part depends on none.
#ifndef SYMTAB_HOSTSERVE_H
#define SYMTAB_HOSTSERVE_H

#include "HostProtocol.h"

namespace tableside {

// The reply to one of the grader's requests; what the table throws is
// caught and said in the reply.
hostproto::Reply serve(const hostproto::Request& request);

// Destroys the tables still held, so that their destructors run before the
// host says goodbye.
void destroyTables();

// `text` as the reply's text, cut at what a reply holds.
void setText(hostproto::Reply& reply, const char* text);

// Called in a catch: what was thrown, as far as it can be told (the text of
// a std::exception, else the thrown type's name), as the reply's text.
void describeCurrentException(hostproto::Reply& reply);

}  // namespace tableside

#endif  // SYMTAB_HOSTSERVE_H
