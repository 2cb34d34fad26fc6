// The grading suite on the page's build of a student's table, run as
// symtab-grade runs it on a folder: each operation through the grader's
// RemoteTable (run/RemoteTable.h), so that the grader's own model and its
// walks of the chains (report/ChainCheck.h) judge every answer, and a
// finding fails its test and withholds the double-link award. Only the
// host differs: the table's code runs here, in the page's worker, rather
// than in a process of its own, which the browser cannot start.
#ifndef SYMTAB_WEB_PAGEGRADER_H
#define SYMTAB_WEB_PAGEGRADER_H

#include <optional>
#include <string>
#include <vector>

#include "report/Ending.h"
#include "report/testMe.h"

namespace page {

struct GradedPart {
  std::string title;  // "Test #12 stress test", or the closing report's
  // Every finding of the grader's own check in the part, in order; the
  // report shows the first few of them.
  std::vector<std::string> findings;
};

struct Grading {
  std::string report;  // the suite's report, as symtab-grade writes it
  std::vector<GradedPart> parts;
};

// Runs the whole suite on SymbolTable. The suite's draws go on from wherever
// rand() stands, so the report equals symtab-grade's only on a fresh
// instance of the page's module.
//
// A table whose code traps ends the module: the page then runs the suite
// again on a fresh instance with the outcomes of the parts before, which
// are not run again but unseen, for their draws, and with the ending of the
// part that trapped, which is run unseen too. The report then starts again
// at that part's header.
//
// `chainsUnread` and `placementUnchecked` say what of the table the
// grader's layout reader could not see (as symtab-page-build found it), or
// are empty: the report then says so after its banner, and the award needs
// the chains read, as symtab-grade's does.
Grading gradeTable(const std::vector<grading::PartOutcome>& earlier = {},
                   const std::optional<grading::Ending>& trapped = {},
                   const std::string& chainsUnread = {},
                   const std::string& placementUnchecked = {});

}  // namespace page

#endif  // SYMTAB_WEB_PAGEGRADER_H
