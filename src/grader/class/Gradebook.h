// RESULTS/gradebook.csv: a header, then a record per submission (RFC 4180,
// records ended by CRLF).
#ifndef SYMTAB_CLASS_GRADEBOOK_H
#define SYMTAB_CLASS_GRADEBOOK_H

#include <string>
#include <string_view>
#include <vector>

#include "class/GradeJsonReader.h"
#include "class/Submission.h"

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

// The gradebook's columns: who, the scores, each test's verdict, what else
// the grader saw, where the table ran, then each test's points.
std::vector<std::string> gradebookHeader();

// The record of a submission graded, as `g` holds its results.
std::vector<std::string> gradedRow(const Submission& s,
                                   const GradedSubmission& g);

// The record of a submission not graded, saying why.
std::vector<std::string> ungradedRow(const Submission& s);

#endif  // SYMTAB_CLASS_GRADEBOOK_H
