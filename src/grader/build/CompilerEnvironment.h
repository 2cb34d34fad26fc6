// What a compiler of a build is started with of the grader's environment.
#ifndef SYMTAB_BUILD_COMPILERENVIRONMENT_H
#define SYMTAB_BUILD_COMPILERENVIRONMENT_H

#include <string>
#include <vector>

#include "build/BuildBox.h"

// The compiler's environment, from `environment` (the grader's, as environ
// holds it): the search path and the language of its messages, nothing else
// of the teacher's (no secret of a token or a key reaches a submission's
// build), and a TMPDIR of the build's own: the box's /tmp, or out/tmp
// unconfined. PATH=/usr/bin:/bin when the grader has no PATH.
std::vector<std::string> compilerEnvironment(const BuildBox& box,
                                             const char* const* environment);

#endif  // SYMTAB_BUILD_COMPILERENVIRONMENT_H
