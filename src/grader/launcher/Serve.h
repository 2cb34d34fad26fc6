// The launcher's side: starts a table host for each part on the descriptors
// the grader sends, keeps the part's CPU clock, and ends every process the
// part started.
//
// In the sandbox the launcher is the first process of its own PID
// namespace, so the table cannot kill it and everything a part leaves
// behind is ended with one kill(-1). Elsewhere it is a child subreaper: a
// host runs in a session of its own, ended with kill(-host), and whatever
// leaves that session comes to the launcher when its parent ends.
#ifndef SYMTAB_SERVE_H
#define SYMTAB_SERVE_H

#include "launcher/LauncherProtocol.h"

namespace launcher {

// Serves the socket on descriptor 3 until it closes or a signal ends the
// launcher; the exit status.
int serve(const Arguments& arguments);

}  // namespace launcher

#endif  // SYMTAB_SERVE_H
