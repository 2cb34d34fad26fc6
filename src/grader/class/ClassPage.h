// RESULTS/index.html: the class on one page that a teacher opens from the
// disk, with no server and no network: the scores' spread, each test's pass
// rate, the endings, findings and sanitizers' counts with the names, the
// builds that failed, the slowest, and a table of every submission, sorted
// and filtered by a small script, whose rows link to each one's report.txt
// and build.txt.
//
// Every text on it has been through the door (text/Shown.h) as HTML, and a
// Content-Security-Policy lets the page load nothing and run nothing but its
// own script and style, each allowed by its SHA-256 hash: a name or an
// output that got past the escaping still could not run.
#ifndef SYMTAB_CLASS_CLASSPAGE_H
#define SYMTAB_CLASS_CLASSPAGE_H

#include <optional>
#include <string>
#include <vector>

#include "class/GradeJsonReader.h"

// One submission on the page: its row of the gradebook, which the table
// shows, and what its results.json holds when it can be read, which the
// counts are made of. A row kept from an earlier run has its JSON in its
// folder still.
struct PageRow {
  std::vector<std::string> cells;  // in gradebookHeader()'s columns
  std::optional<GradedSubmission> graded;
};

// The page for `rows`, in the order the table starts in.
std::string classPage(const std::vector<PageRow>& rows);

// The Content-Security-Policy the page states: nothing loaded from
// anywhere, its one script and one style allowed by their hashes.
std::string pagePolicy();

// "sha256-" and the base64 of the SHA-256 of `text`, as a policy names an
// inline script or style.
std::string sourceHash(const std::string& text);

#endif  // SYMTAB_CLASS_CLASSPAGE_H
