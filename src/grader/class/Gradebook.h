// RESULTS/gradebook.csv: UTF-8 with a byte-order mark (which tells a
// spreadsheet its encoding), a header, then a record per submission sorted
// by name (RFC 4180, records ended by CRLF).
#ifndef SYMTAB_CLASS_GRADEBOOK_H
#define SYMTAB_CLASS_GRADEBOOK_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "class/GradeJsonReader.h"
#include "class/Submission.h"
#include "sys/Result.h"

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Where the gradebook's columns "name" and "files" stand: the row's sort key
// and the submission's folder in RESULTS, which no two rows share.
constexpr std::size_t kNameColumn = 0;
constexpr std::size_t kFilesColumn = 2;

// `field` as one field of a CSV record: quoted, its quotes doubled, when it
// holds a comma, a quote or a line break.
std::string csvField(std::string_view field);

// The fields as one CSV record, CRLF included.
std::string csvRecord(const std::vector<std::string>& fields);

// A text from outside as a cell that no spreadsheet reads as a formula: one
// that starts with '=', '+', '-', '@', a tab or a carriage return gets a
// leading "'".
std::string cellText(const std::string& text);

// CPU seconds as the gradebook and the summary write them: "1.25".
std::string cpuText(double seconds);

// Sorts `cpu` (seconds and a submission's folder) slowest first and gives
// the median of its seconds; `cpu` holds one at least.
double slowestFirst(std::vector<std::pair<double, std::string>>& cpu);

// The gradebook's columns: who, the scores, each test's verdict, what else
// the grader saw, where the table ran, then each test's points.
std::vector<std::string> gradebookHeader();

// The record of a submission graded, as `g` holds its results.
std::vector<std::string> gradedRow(const Submission& s,
                                   const GradedSubmission& g);

// The record of a submission not graded, saying why.
std::vector<std::string> ungradedRow(const Submission& s);

// The records of CSV text as RFC 4180 has them, a leading byte-order mark
// skipped: fields quoted or not, quotes doubled inside quotes, records ended
// by CRLF or LF, the last one's end optional. An Error for a quote out of
// place or one never closed.
sys::Expected<std::vector<std::vector<std::string>>> readCsv(
    std::string_view text);

// The gradebook's whole text: the mark, the header and `rows` sorted by
// name.
std::string gradebookText(std::vector<std::vector<std::string>> rows);

// An earlier gradebook's rows, each in today's columns (a column it lacks is
// empty, one it has that today's lacks is dropped); an Error saying why when
// it is no CSV, has no "files" column or a row of another length.
sys::Expected<std::vector<std::vector<std::string>>> earlierRows(
    std::string_view text);

#endif  // SYMTAB_CLASS_GRADEBOOK_H
