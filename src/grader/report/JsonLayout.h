// The grader's JSON documents as text: a document built with nlohmann-json,
// laid out as the grader has always written it, each top-level member on a
// line of its own and each entry of "tests" on one, everything else inline
// (`{"name": "x", "score": 1}`), so that a person can read it and the tests
// can compare it byte for byte.
#ifndef SYMTAB_JSONLAYOUT_H
#define SYMTAB_JSONLAYOUT_H

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// `bytes` as a JSON string literal. Keys are byte strings, so the report
// need not be UTF-8: each byte that does not belong to a well-formed UTF-8
// sequence becomes U+FFFD, and the result is always valid JSON.
std::string jsonString(std::string_view bytes);

// `document`, an object, as text ending in a line feed. Every string goes
// through jsonString; every floating-point number is a time in seconds, to
// the millisecond.
std::string layoutDocument(const nlohmann::ordered_json& document);

#endif  // SYMTAB_JSONLAYOUT_H
