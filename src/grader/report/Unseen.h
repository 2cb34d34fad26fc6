// The report's lines, after its banner, on what the grader cannot see of a
// table: its chains not read, its keys' buckets not checked. symtab-grade
// and the page's grading of a student's table both write them, so that
// the two reports stay the same.
#ifndef SYMTAB_REPORT_UNSEEN_H
#define SYMTAB_REPORT_UNSEEN_H

#include <string>
#include <vector>

namespace grading {

// `chainsUnread` and `placementUnchecked` say why, or are empty where the
// grader sees it; under `lenient` the award does not need the chains read.
inline std::vector<std::string> unseenLines(
    const std::string& chainsUnread, const std::string& placementUnchecked,
    bool lenient) {
  std::vector<std::string> lines;
  if (!chainsUnread.empty()) {
    lines.push_back("symtab-grade: chains not read: " + chainsUnread +
                    (lenient ? "; graded by the answers alone"
                             : "; graded by the answers alone, and the "
                               "double-link award needs the chains read"));
  }
  if (!placementUnchecked.empty()) {
    lines.push_back("symtab-grade: placement not checked: " +
                    placementUnchecked);
  }
  return lines;
}

}  // namespace grading

#endif  // SYMTAB_REPORT_UNSEEN_H
