// The names of a class's results: each submission's folder in RESULTS.
#ifndef SYMTAB_CLASS_NAMES_H
#define SYMTAB_CLASS_NAMES_H

#include <string>
#include <vector>

// The longest name of a submission's folder in RESULTS, in bytes.
constexpr std::size_t kNameLimit = 200;

// The gradebook's and the class page's names in RESULTS, which no
// submission's folder takes.
constexpr const char* kGradebookName = "gradebook.csv";
constexpr const char* kPageName = "index.html";

// `name` made safe as a file name on any common file system: control
// characters, '/' and "<>:|?*\ become '_', as does a leading '.', '-', '=',
// '+' or '@', so no name is hidden, read as a flag or as a spreadsheet
// formula, and a trailing '.' or blank; a device's name on Windows (CON,
// NUL, COM1, ...) gets a leading '_'. Cut to at most kNameLimit bytes, never
// inside a UTF-8 sequence.
std::string safeName(std::string name);

// The folder's own name: its last part, or for ".", ".." or "/" the name the
// folder has on disk. The folder as given is never resolved otherwise.
std::string baseName(const std::string& folder);

// The results' folder names, one per folder: each folder's safe base name,
// unique even where case is ignored (after "alice", a second "alice" is
// "alice-2", and so is an "Alice" "Alice-2"), and never "gradebook.csv" or
// "index.html".
std::vector<std::string> submissionNames(
    const std::vector<std::string>& folders);

#endif  // SYMTAB_CLASS_NAMES_H
