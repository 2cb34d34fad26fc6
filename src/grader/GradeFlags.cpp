/*
 * Turns the grader's command line into a GradeOptions, or into nothing after one line on standard
 * error saying what is wrong. Each flag is a row of one table: getopt_long gets its option array
 * from the rows and answers with a code that leads back to the row, whose reader checks the value
 * and stores it. Rows marked for it also leave their words in passOn, which classOptions later
 * hands to each submission's grader along with the build settings. Rules between flags are checked
 * once every word is read, and the environment's cache size comes last. Parsing runs on getopt's
 * global variables, so two parses must not overlap.
 */
#include "GradeFlags.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "build/HostCache.h"

// Written by hand, apart from kFlags: a new row, range or default shows up here only when this
// text is edited too. Rows meant for the grader's own use, such as core-pool and host, are left
// out.
const char* const kUsage =
    "usage: symtab-grade [OPTIONS] [DIR]\n"
    "       symtab-grade --out RESULTS [--jobs N] [OPTIONS] DIR...\n"
    "Runs the grading suite on the table in DIR (default: symtab's own "
    "table);\n"
    "each test gets a process of its own. With --out, grades each DIR into "
    "RESULTS.\n"
    "  --out RESULTS         grade a class: a folder per DIR in RESULTS (its "
    "report,\n"
    "                        JSON, build messages and standard error), then\n"
    "                        RESULTS/gradebook.csv, whose rows of submissions "
    "not\n"
    "                        graded now are kept\n"
    "  --fresh               with --out, a new gradebook: no earlier row kept\n"
    "  --jobs N              with --out, grade N submissions at once "
    "(default: cores)\n"
    "  --parallel N          run N of a table's tests at once, each on a "
    "host of\n"
    "                        its own (default: cores; with --out, the "
    "cores of\n"
    "                        --jobs that no submission holds)\n"
    "  --sanitize            build DIR's table with AddressSanitizer and "
    "UBSan\n"
    "                        (with --out the default: --no-sanitize turns it "
    "off)\n"
    "  --time-limit SECONDS  CPU time a test may take (default 10)\n"
    "  --wall-limit SECONDS  time by the clock a test may take, for a table "
    "that\n"
    "                        sleeps or waits (default 60)\n"
    "  --submission-limit SECONDS\n"
    "                        time by the clock all of a table's tests "
    "together may\n"
    "                        take; the rest then end at once (default 300)\n"
    "  --memory-limit MB     memory a test may use (default 1024)\n"
    "  --disk-limit MB       what a test may write to its /tmp (default 64)\n"
    "  --max-tasks N         threads and processes a test may run at once "
    "(default 64)\n"
    "  --build-time-limit SECONDS  CPU time each compiler process of DIR's "
    "build\n"
    "                        may take (default 60)\n"
    "  --build-wall-limit SECONDS  time by the clock DIR's build may take "
    "(default 300)\n"
    "  --build-memory-limit MB  address space of each compiler process "
    "(default 2048)\n"
    "  --build-output-limit KB  the compiler's messages a build may write "
    "(default 16384)\n"
    "  --build-max-tasks N   threads and processes a build's compilers may "
    "run at once\n"
    "                        (default 64)\n"
    "  --cache-size MB       what the cache of built hosts may hold, least "
    "recently\n"
    "                        used evicted first (default SYMTAB_CACHE_SIZE, "
    "else\n"
    "                        1024)\n"
    "  --build-share DIR     a folder every build may include from, "
    "read-only\n"
    "  --compiler-dir DIR    the folder of a compiler outside the system's "
    "folders,\n"
    "                        shown read-only in the build's box\n"
    "  --lenient             a finding of the grader's own check costs "
    "nothing:\n"
    "                        the suite's own rules alone (by default, for a "
    "DIR,\n"
    "                        a finding about the links withholds the "
    "double-link\n"
    "                        award, and any other fails its test)\n"
    "  --leak-cost POINTS    points off the score for each test in which "
    "memory\n"
    "                        leaked, as the sanitizer found (default 0)\n"
    "  --strict              findings cost so also for symtab's own table\n"
    "  --sandbox auto|on|off run the table in a bubblewrap sandbox: when it "
    "can\n"
    "                        start (auto, the default), always, or never\n"
    "  --no-cases            no smallest failing case after the report\n"
    "  --case-replays N      replays the search for the cases may make "
    "(default 200)\n"
    "  --case-time SECONDS   time by the clock it may take (default 60); at "
    "either\n"
    "                        bound the smallest so far is shown\n"
    "  --json FILE           also write the results to FILE as Gradescope's "
    "results.json\n"
    "  --in-process          run every test in this process (testMe()): "
    "no limits,\n"
    "                        and a crash ends the whole run\n"
    "  --new-table DIR       write a starting SymbolTable.h and .cpp into DIR, "
    "made\n"
    "                        if absent; never over a file that is there\n"
    "  --page DIR            build the page on DIR's table (needs em++ and "
    "node) into\n"
    "                        --out SITE, else the cache folder, and print "
    "how to serve it\n"
    "  --help, --version\n";

namespace {

// Writes the line and nothing else. The caller still has to return false or an empty optional,
// which is what stops the parse.
void complain(const std::string& line) {
  std::cerr << "symtab-grade: " << line << '\n';
}

// A number of seconds above 0 and at most a day, into `into`.
bool seconds(const std::string& flag, const char* word, double& into) {
  // strtod leaves `end` at the first character it did not use, which is how "5s" is caught: it
  // stops at the s. An empty word leaves `end` at `word`. errno is cleared first because strtod
  // sets it on a range error but does not reset it on success.
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(word, &end);
  // Written as !(value > 0) and not as value <= 0, because strtod also reads "nan", for which both
  // comparisons are false. "inf" falls to the upper bound, and "1e999" sets errno.
  if (end == word || *end != '\0' || errno != 0 || !(value > 0) ||
      value > 86400) {
    complain(flag + " takes a number of seconds above 0 and at most 86400, " +
             "not '" + word + "'");
    return false;
  }
  // Reached only with a good value, so a refused one leaves the option as it was.
  into = value;
  return true;
}

// A whole number from `low` to `high`, no sign, into `into`.
template <typename Number>
bool whole(const char* word, unsigned long low, unsigned long high,
           Number& into) {
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(word, &end, 10);
  // strtoul takes a minus sign and negates in unsigned arithmetic: with a 64-bit long,
  // "-18446744073709551615" would come back as 1 and pass the range check, so a leading '-' is
  // refused by itself. A number too large for the type sets errno, and "12x" stops short of the
  // terminator.
  if (end == word || *end != '\0' || errno != 0 || word[0] == '-' ||
      value < low || value > high) {
    return false;
  }
  // The cast drops high bits silently, so a caller's `high` has to fit Number; the range check
  // above is what makes the conversion exact.
  into = static_cast<Number>(value);
  return true;
}

// 1048576, used as the upper bound for megabytes (1 TiB) and for kilobytes (1 GiB). The messages
// below spell the number out, so they have to change with it.
constexpr unsigned long kMebi = 1UL << 20;

// A whole number of megabytes from 16 to 1 TiB, into `into`.
bool megabytes(const std::string& flag, const char* word, unsigned& into) {
  if (!whole(word, 16, kMebi, into)) {
    complain(flag + " takes a whole number of megabytes from 16 to 1048576, " +
             "not '" + word + "'");
    return false;
  }
  return true;
}

// A size of the cache of hosts (build/HostCache.h), into `into`.
bool cacheSize(const std::string& flag, const char* word, unsigned& into) {
  // The accepted form and range are parseCacheMegabytes's, not those of whole. `flag` is just the
  // name to complain about: cacheSizeFromEnvironment passes the variable's name here, so the
  // message points at the real source of the bad size.
  const std::optional<unsigned> size = hostbuild::parseCacheMegabytes(word);
  if (!size) {
    complain(flag + " takes a whole number of megabytes from 1 to 1048576, " +
             "not '" + word + "'");
    return false;
  }
  into = *size;
  return true;
}

// A number of tasks from 2 (a host and its one thread) to 32768.
bool tasks(const std::string& flag, const char* word, unsigned& into) {
  if (!whole(word, 2, 32768, into)) {
    complain(flag + " takes a whole number from 2 to 32768, not '" + word +
             "'");
    return false;
  }
  return true;
}

// A number of kilobytes from 1 to 1 GiB, into `into`. The floor is far below that of megabytes, so
// a build's messages can be cut down to a single kilobyte.
bool kilobytes(const std::string& flag, const char* word, std::size_t& into) {
  if (!whole(word, 1, kMebi, into)) {
    complain(flag + " takes a whole number of kilobytes from 1 to 1048576, " +
             "not '" + word + "'");
    return false;
  }
  return true;
}

// Takes the three words exactly as spelled, so "On" is refused. As anything else has been turned
// away before the choice below, its last branch can only mean "off".
bool sandboxMode(const char* word, sys::SandboxMode& into) {
  const std::string mode = word;
  if (mode != "auto" && mode != "on" && mode != "off") {
    complain("--sandbox takes auto, on or off, not '" + mode + "'");
    return false;
  }
  into = mode == "auto" ? sys::SandboxMode::kAutomatic
         : mode == "on" ? sys::SandboxMode::kOn
                        : sys::SandboxMode::kOff;
  return true;
}

// Points from 0 to 100. Zero is allowed, so the default can also be given outright.
bool leakCost(const char* word, int& into) {
  if (!whole(word, 0, 100, into)) {
    complain(std::string("--leak-cost takes a whole number of points from 0 "
                         "to 100, not '") +
             word + "'");
    return false;
  }
  return true;
}

// Zero is refused for a reason: checkFolders takes a nonzero group.jobs as the sign that --jobs
// was given, and "--jobs 0" would slip past that check.
bool jobs(const char* word, unsigned& into) {
  if (!whole(word, 1, 1024, into)) {
    complain(std::string("--jobs takes a number from 1 to 1024, not '") + word +
             "'");
    return false;
  }
  return true;
}

// Refuses 0 as well; leaving the flag out is the way to ask for the default.
bool parallelParts(const char* word, unsigned& into) {
  if (!whole(word, 1, 1024, into)) {
    complain(std::string("--parallel takes a number from 1 to 1024, not '") +
             word + "'");
    return false;
  }
  return true;
}

// "R,W": two descriptors.
bool corePool(const char* word, int& read, int& write) {
  // Both numbers go to locals first, so the caller's pair changes together or not at all: "5,x"
  // leaves both descriptors untouched.
  unsigned r = 0;
  unsigned w = 0;
  const char* comma = std::strchr(word, ',');
  const std::string first =
      comma == nullptr ? std::string() : std::string(word, comma);
  // The test for a missing comma has to come first, since comma + 1 means nothing without one.
  // "5,6" splits into "5" and "6"; "5,6,7" splits at the first comma and fails, because whole
  // stops at the comma in "6,7".
  if (comma == nullptr || !whole(first.c_str(), 0, 1023, r) ||
      !whole(comma + 1, 0, 1023, w)) {
    complain(std::string("--core-pool takes two descriptors R,W, not '") +
             word + "'");
    return false;
  }
  read = static_cast<int>(r);
  write = static_cast<int>(w);
  return true;
}

// An empty name is refused because an empty outDir is how checkFolders knows that no class is
// being graded: "--out=" would otherwise pass for a run without --out.
bool outDir(const char* word, std::string& into) {
  into = word;
  if (into.empty()) {
    complain("--out takes a folder, not ''");
    return false;
  }
  return true;
}

// Reads one flag's value, or notes a flag without one; false, having said
// why, when the value makes no sense.
using Reader = bool (*)(const std::string& flag, const char* value,
                        GradeOptions& o);

// A row of the flag table. Rows are found by position, so their order sets getopt_long's codes but
// has no other meaning.
struct Flag {
  // longOptions hands this pointer on without copying the text, so it has to outlive the parse;
  // the string literals in kFlags do.
  const char* name;  // without its "--"
  // When false, getopt_long leaves optarg null and the reader is called with a null value, which
  // it must not touch.
  bool takesValue;
  // Given to each submission's grader in class mode, as it was given.
  bool passedOn;
  // A plain function pointer, so the lambdas in the table cannot capture anything; all they learn
  // comes in through the three arguments.
  Reader read;
};

// Every flag; --help and -h, and what is no flag, are parseFlags's own.
const Flag kFlags[] = {
    {"out", true, false,
     [](const std::string&, const char* v, GradeOptions& o) {
       return outDir(v, o.group.outDir);
     }},
    {"jobs", true, false,
     [](const std::string&, const char* v, GradeOptions& o) {
       return jobs(v, o.group.jobs);
     }},
    {"fresh", false, false,
     [](const std::string&, const char*, GradeOptions& o) {
       // The assignment's own value, true, doubles as the reader's success; the other flags
       // without a value do the same.
       return o.group.fresh = true;
     }},
    {"parallel", true, false,
     [](const std::string&, const char* v, GradeOptions& o) {
       return parallelParts(v, o.parallelParts);
     }},
    {"core-pool", true, false,
     [](const std::string&, const char* v, GradeOptions& o) {
       return corePool(v, o.corePoolRead, o.corePoolWrite);
     }},
    {"sanitize", false, true,
     [](const std::string&, const char*, GradeOptions& o) {
       return o.sanitize = true;
     }},
    {"no-sanitize", false, false,
     [](const std::string&, const char*, GradeOptions& o) {
       // Not passed on, unlike --sanitize: in class mode the choice is acted on by classOptions,
       // which sets the group's sanitize from it.
       return o.noSanitize = true;
     }},
    {"time-limit", true, true,
     [](const std::string& f, const char* v, GradeOptions& o) {
       return seconds(f, v, o.timeLimitSeconds);
     }},
    {"wall-limit", true, true,
     [](const std::string& f, const char* v, GradeOptions& o) {
       // Tells a limit of 60 asked for by the user from the default of 60, which the number alone
       // cannot. Setting it before the value is checked does no harm, as a bad value ends the
       // whole parse.
       o.wallLimitGiven = true;
       return seconds(f, v, o.wallLimitSeconds);
     }},
    {"submission-limit", true, true,
     [](const std::string& f, const char* v, GradeOptions& o) {
       return seconds(f, v, o.submissionLimitSeconds);
     }},
    {"memory-limit", true, true,
     [](const std::string& f, const char* v, GradeOptions& o) {
       return megabytes(f, v, o.memoryLimitMegabytes);
     }},
    {"disk-limit", true, true,
     [](const std::string& f, const char* v, GradeOptions& o) {
       return megabytes(f, v, o.diskLimitMegabytes);
     }},
    {"max-tasks", true, true,
     [](const std::string& f, const char* v, GradeOptions& o) {
       return tasks(f, v, o.maxTasks);
     }},
    {"build-time-limit", true, true,
     [](const std::string& f, const char* v, GradeOptions& o) {
       return seconds(f, v, o.buildLimits.cpuSeconds);
     }},
    {"build-wall-limit", true, true,
     [](const std::string& f, const char* v, GradeOptions& o) {
       return seconds(f, v, o.buildLimits.wallSeconds);
     }},
    {"build-memory-limit", true, true,
     [](const std::string& f, const char* v, GradeOptions& o) {
       return megabytes(f, v, o.buildLimits.memoryMegabytes);
     }},
    {"build-output-limit", true, true,
     [](const std::string& f, const char* v, GradeOptions& o) {
       return kilobytes(f, v, o.buildLimits.outputKilobytes);
     }},
    {"build-max-tasks", true, true,
     [](const std::string& f, const char* v, GradeOptions& o) {
       return tasks(f, v, o.buildLimits.maxTasks);
     }},
    {"cache-size", true, false,
     [](const std::string& f, const char* v, GradeOptions& o) {
       // Not passed on; it reaches a class's builds through the limits that classOptions copies. A
       // nonzero size here also tells cacheSizeFromEnvironment that the flag was given.
       return cacheSize(f, v, o.buildLimits.cacheMegabytes);
     }},
    {"build-share", true, true,
     [](const std::string&, const char* v, GradeOptions& o) {
       // Adds to a list, so the flag may be repeated and each folder counts; most other flags
       // given twice keep the last value.
       o.buildShares.emplace_back(v);
       return true;
     }},
    {"compiler-dir", true, false,
     [](const std::string&, const char* v, GradeOptions& o) {
       o.compilerDir = v;
       return true;
     }},
    {"lenient", false, true,
     [](const std::string&, const char*, GradeOptions& o) {
       return o.lenient = true;
     }},
    {"leak-cost", true, true,
     [](const std::string&, const char* v, GradeOptions& o) {
       return leakCost(v, o.leakCost);
     }},
    {"no-cases", false, true,
     [](const std::string&, const char*, GradeOptions& o) {
       return o.noCases = true;
     }},
    {"case-replays", true, true,
     [](const std::string& f, const char* v, GradeOptions& o) {
       // Checked on the spot and not in a helper, since no other flag has this range.
       if (!whole(v, 1, 100000, o.caseReplays)) {
         complain(f + " takes a number from 1 to 100000, not '" + v + "'");
         return false;
       }
       return true;
     }},
    {"case-time", true, true,
     [](const std::string& f, const char* v, GradeOptions& o) {
       return seconds(f, v, o.caseSeconds);
     }},
    {"strict", false, true,
     [](const std::string&, const char*, GradeOptions& o) {
       return o.strict = true;
     }},
    {"sandbox", true, true,
     [](const std::string&, const char* v, GradeOptions& o) {
       return sandboxMode(v, o.sandbox);
     }},
    {"json", true, false,
     [](const std::string&, const char* v, GradeOptions& o) {
       o.jsonFile = v;
       return true;
     }},
    {"in-process", false, false,
     [](const std::string&, const char*, GradeOptions& o) {
       return o.inProcess = true;
     }},
    {"new-table", true, false,
     [](const std::string&, const char* v, GradeOptions& o) {
       // Set even when the name is empty, so that checkFolders can tell "--new-table=" from a flag
       // that was not given, and refuse it.
       o.newTable = v;
       return true;
     }},
    {"page", true, false,
     [](const std::string&, const char* v, GradeOptions& o) {
       // Kept as given, empty or not, for pageConflict to judge.
       o.page = v;
       return true;
     }},
    {"version", false, false,
     [](const std::string&, const char*, GradeOptions& o) {
       return o.version = true;
     }},
    {"help", false, false,
     [](const std::string&, const char*, GradeOptions& o) {
       // Only noted here: parsing goes on, so "--help --bogus" still fails on the second word.
       // Acting on the flag is left to the caller.
       return o.help = true;
     }},
    // Internal, in no usage: how class mode starts each submission's grader
    // on the host it built (ChildGrader.cpp), and where that build ran.
    {"host", true, false,
     [](const std::string&, const char* v, GradeOptions& o) {
       o.hostPath = v;
       return true;
     }},
    {"contents-key", true, false,
     [](const std::string&, const char* v, GradeOptions& o) {
       o.contentsKey = v;
       return true;
     }},
    {"build-sandboxed", true, false,
     [](const std::string&, const char* v, GradeOptions& o) {
       // Any word but "yes" counts as no, without a complaint.
       o.buildSandboxed = std::strcmp(v, "yes") == 0;
       return true;
     }},
    {"table-uid", true, false,
     [](const std::string& f, const char* v, GradeOptions& o) {
       // The class's range is inclusive at both ends, hence the - 1 below: a first id of 100 and a
       // count of 10 would allow 100 to 109.
       unsigned uid = 0;
       if (!whole(v, sys::kClassUidFirst,
                  sys::kClassUidFirst + sys::kClassUidCount - 1, uid)) {
         complain(f + " takes a user id of the class's range, not '" + v + "'");
         return false;
       }
       o.tableUid = uid;
       return true;
     }},
    {"build-tasks-counted-by", true, false,
     [](const std::string&, const char* v, GradeOptions& o) {
       // Stores one of two fixed words whatever was given: anything but "kernel" becomes "grader",
       // so later code need not expect a third.
       o.buildTasksCounted =
           std::strcmp(v, "kernel") == 0 ? "kernel" : "grader";
       return true;
     }},
    {"chains-unread", true, false,
     [](const std::string&, const char* v, GradeOptions& o) {
       o.chainsUnread = v;
       return true;
     }},
    {"placement-unchecked", true, false,
     [](const std::string&, const char* v, GradeOptions& o) {
       o.placementUnchecked = v;
       return true;
     }},
};

// Taken from the array itself, so the bounds checked in parseFlags and flagOfCode follow the table
// when a row is added.
constexpr int kFlagCount = sizeof kFlags / sizeof kFlags[0];
// getopt_long's code for kFlags[i] is kFirstCode + i, above every character.
constexpr int kFirstCode = 256;

// Builds getopt_long's view of kFlags, row for row in the same order; that order is what lets a
// code be turned back into an index.
std::vector<option> longOptions() {
  std::vector<option> options;
  for (const Flag& flag : kFlags) {
    // size() is read before the new entry is added, so it equals the row's index: "out" gets 256,
    // "jobs" 257, "fresh" 258.
    options.push_back({flag.name,
                       flag.takesValue ? required_argument : no_argument,
                       nullptr, kFirstCode + static_cast<int>(options.size())});
  }
  // getopt_long is given no length and stops at an entry of zeros, so this one has to stay last.
  options.push_back({nullptr, 0, nullptr, 0});
  return options;
}

// What is wrong with --page's flags, or null: it builds one folder's page,
// --out naming the site's folder, and grades none.
const char* pageConflict(const GradeOptions& options) {
  // Call this only with options.page set, because the name is read through it below. An --out is
  // no conflict here: it says where the site goes.
  if (!options.group.folders.empty() || options.newTable) {
    return "--page builds the page on one folder; it grades none";
  }
  if (options.page->empty()) {
    return "--page needs a folder's name";
  }
  return nullptr;
}

// Whether the folders go with the other flags; writes what is wrong.
bool checkFolders(const GradeOptions& options) {
  // The conditions form one chain, so the first that holds gives the only message, and a later one
  // may rely on those before it having failed.
  const ClassOptions& group = options.group;
  const char* wrong = nullptr;
  // Has to be tested first: "--page DIR --out SITE" names no folder to grade and would otherwise
  // be refused by the next condition.
  if (options.page) {
    wrong = pageConflict(options);
  } else if (!group.outDir.empty() && group.folders.empty()) {
    wrong = "--out needs the folders to grade";
  } else if (group.outDir.empty() && group.folders.size() > 1) {
    // No folder at all is fine without --out: symtab's own table is graded then.
    wrong = "grading several folders needs --out RESULTS";
  } else if (group.outDir.empty() && group.jobs != 0) {
    wrong = "--jobs is for grading with --out";
  } else if (group.outDir.empty() && group.fresh) {
    wrong = "--fresh is for grading with --out";
  } else if (!group.folders.empty() && options.inProcess) {
    wrong = "--in-process grades symtab's own table only, not a folder's";
  } else if (!group.folders.empty() && !options.hostPath.empty()) {
    wrong = "--host and a folder exclude each other";
  } else if (!group.outDir.empty() && !options.jsonFile.empty()) {
    wrong = "--json is for one table; --out writes a JSON per folder";
  } else if (options.newTable &&
             (!group.folders.empty() || !group.outDir.empty())) {
    wrong = "--new-table writes a folder; it grades none";
  } else if (options.newTable && options.newTable->empty()) {
    wrong = "--new-table needs a folder's name";
  } else if (options.sanitize && options.noSanitize) {
    wrong = "--sanitize and --no-sanitize exclude each other";
  }
  if (wrong != nullptr) {
    complain(wrong);
  }
  return wrong == nullptr;
}

// One flag read, its value (or null) in `value`; false when it is bad.
bool readFlag(const Flag& flag, const char* value, GradeOptions& options) {
  const std::string name = std::string("--") + flag.name;
  // The value is checked before anything is passed on, so passOn holds just words that this parse
  // has accepted.
  if (!flag.read(name, value, options)) {
    return false;
  }
  if (flag.passedOn) {
    // Name and value go in as two words however they were typed: "--time-limit=2" is passed on as
    // "--time-limit" and "2".
    options.passOn.push_back(name);
    if (value != nullptr) {
      options.passOn.emplace_back(value);
    }
  }
  return true;
}

// Whether `word` names the flag whole, "--NAME" or "--NAME=VALUE", and not
// by the start of its name, which getopt_long would take too.
bool isWholeName(const char* word, const char* name) {
  const std::size_t length = std::strlen(name);
  // The order of the tests keeps the last one inside the string: word[2 + length] is looked at
  // only once the characters before it have matched. For "--jobs=4" and "jobs" that is word[6],
  // the '='. "--time" fails against "time-limit" where the word ends.
  return std::strncmp(word, "--", 2) == 0 &&
         std::strncmp(word + 2, name, length) == 0 &&
         (word[2 + length] == '\0' || word[2 + length] == '=');
}

// The flag of getopt_long's `code`, as a person gives it.
std::string flagOfCode(int code) {
  // For a long flag getopt_long reports the code from its table, so 257 becomes "--jobs". A code
  // below that range is a short flag's own character.
  if (code >= kFirstCode && code < kFirstCode + kFlagCount) {
    return std::string("--") + kFlags[code - kFirstCode].name;
  }
  return std::string("-") + static_cast<char>(code);
}

// getopt_long's word for what it could not take: the flag as given, without
// a value given after '='.
std::string badWord(int argc, char** argv) {
  // getopt_long has already stepped past a long flag it rejects, so the word is the one before
  // optind. The two bounds keep the index inside argv and off the program's name.
  const int at = std::min(optind, argc) - 1;
  return at >= 1 ? argv[at] : "";
}

// SYMTAB_CACHE_SIZE, when set (empty is unset) and no --cache-size is
// given, must be a size too: one that is not would be ignored by every
// build without a word.
bool cacheSizeFromEnvironment(GradeOptions& options) {
  const char* size = std::getenv("SYMTAB_CACHE_SIZE");
  // A size given by flag wins, and the variable is then not even checked: a bad one cannot stop a
  // run that does not use it.
  if (size == nullptr || size[0] == '\0' ||
      options.buildLimits.cacheMegabytes != 0) {
    return true;
  }
  return cacheSize("SYMTAB_CACHE_SIZE", size,
                   options.buildLimits.cacheMegabytes);
}

}  // namespace

// Expects the program's name in argv[0], as main gets it, and starts with the word after it. What
// comes back has passed the checks on single flags and on their combinations, but --help and
// --version are still the caller's to answer.
std::optional<GradeOptions> parseFlags(int argc, char** argv) {
  GradeOptions options;
  const std::vector<option> longs = longOptions();
  // '-': each folder where it stands; ':': a missing value told apart.
  const char* const shorts = "-:h";
  optind = 0;  // from the start, even when read before
  // Silences getopt_long's own messages, so that a bad word gets one line, from complain.
  opterr = 0;
  for (;;) {
    // The word getopt_long reads next: it takes the words in their order.
    const int at = std::max(optind, 1);
    // One call moves optind past one word for "--jobs=4" and past two for "--jobs 4", so the
    // flag's word could not be found reliably afterwards; that is why `at` is taken beforehand.
    // The result is -1 at the end of the words or at "--".
    const int code = ::getopt_long(argc, argv, shorts, longs.data(), nullptr);
    if (code == -1) {
      break;
    }
    // Code 1 is how the leading '-' in `shorts` delivers a word that is no flag, with the word
    // itself in optarg.
    if (code == 1) {
      // getopt_long does not count a lone "-" as a flag, so without this test it would be taken
      // for a folder's name.
      if (std::strcmp(optarg, "-") == 0) {
        complain("unknown argument -");
        return std::nullopt;
      }
      options.group.folders.emplace_back(optarg);
    } else if (code == 'h') {
      options.help = true;
    } else if (code == ':') {
      // optopt holds the code of the flag that lacks its value: "--jobs" as the last word leaves
      // 257 there, and the line names --jobs.
      complain("missing value for " + flagOfCode(optopt));
      return std::nullopt;
    } else if (code >= kFirstCode && code < kFirstCode + kFlagCount) {
      const Flag& flag = kFlags[code - kFirstCode];
      // getopt_long accepts "--time" for --time-limit as long as no other flag starts that way.
      // Refusing it keeps a command line from changing its meaning, or breaking, when a flag is
      // added.
      if (!isWholeName(argv[at], flag.name)) {
        complain(std::string("unknown argument ") + argv[at]);
        return std::nullopt;
      }
      if (!readFlag(flag, optarg, options)) {
        return std::nullopt;
      }
    } else {
      // Lands here for a name that fits no flag, for a start that fits several, and for a value
      // given to a flag that takes none, as in "--strict=1".
      complain("unknown argument " + badWord(argc, argv));
      return std::nullopt;
    }
  }
  // After "--": folders, whatever their names look like.
  options.group.folders.insert(options.group.folders.end(), argv + optind,
                               argv + argc);
  // Done after the last word, so the order in which flags are typed makes no difference to the
  // combinations. The environment is looked at only when the folders are in order, which keeps it
  // to one message.
  if (!checkFolders(options) || !cacheSizeFromEnvironment(options)) {
    return std::nullopt;
  }
  return options;
}

// The same parse for words held as strings. The first word stands for the program's name and is
// skipped, so a list that starts with a flag would lose it.
std::optional<GradeOptions> parseFlags(const std::vector<std::string>& words) {
  // getopt_long wants an array of writable char pointers, which the caller's const strings cannot
  // give; the copies also keep those pointers valid during the parse.
  std::vector<std::string> copies = words;
  std::vector<char*> argv;
  argv.reserve(copies.size() + 1);
  for (std::string& word : copies) {
    argv.push_back(word.data());
  }
  // Ends the array with a null as main's argv does. It is not counted below, where the count comes
  // from `copies` and not from `argv`.
  argv.push_back(nullptr);
  return parseFlags(static_cast<int>(copies.size()), argv.data());
}

ClassOptions classOptions(const GradeOptions& options) {
  // Starts from what the flags put straight into the group, such as the folders, the results
  // folder and the jobs; the rest is filled in from options that also serve a single table.
  ClassOptions group = options.group;
  // Memory errors count in a class: sanitized unless turned off.
  group.sanitize = !options.noSanitize;
  group.timeLimitSeconds = options.timeLimitSeconds;
  group.wallLimitSeconds = options.wallLimitSeconds;
  group.wallLimitGiven = options.wallLimitGiven;
  group.graderFlags = options.passOn;
  // Each submission is a folder's table, graded by a grader of its own
  // through its host: its findings count unless --lenient says otherwise.
  if (!options.lenient && !options.strict) {
    // Added only when neither flag was given: either one is already among the words in passOn, and
    // a --lenient must not meet a --strict that the user did not ask for.
    group.graderFlags.emplace_back("--strict");
  }
  group.build.sandbox = options.sandbox;
  group.build.limits = options.buildLimits;
  group.build.shareDirs = options.buildShares;
  group.build.compilerDir = options.compilerDir;
  group.build.kernelCount = kernelCountWanted();
  // A copy of the submissions' folders, with the results folder added after it, so both have to be
  // final by now; a folder added to the group later would be missing here.
  group.build.keptFromCompilerDir = group.folders;
  group.build.keptFromCompilerDir.push_back(group.outDir);
  return group;
}

// On unless the variable is exactly "off": unset, empty, "OFF" and "0" all leave it on. The
// environment is read afresh at each call.
bool kernelCountWanted() {
  const char* kernelCount = std::getenv("SYMTAB_GRADE_KERNEL_COUNT");
  return kernelCount == nullptr || std::string(kernelCount) != "off";
}
