#include "class/ClassGrade.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include "build/BuildGroups.h"
#include "build/TableFolder.h"
#include "class/ChildGrader.h"
#include "class/ClassPage.h"
#include "class/GradeJsonReader.h"
#include "class/Gradebook.h"
#include "class/NameOrder.h"
#include "class/Names.h"
#include "class/Submission.h"
#include "class/Summary.h"
#include "report/GradeJson.h"
#include "sys/Fd.h"
#include "sys/Io.h"
#include "sys/Privilege.h"

namespace {

// Makes the results folder, or finds it, and checks that it can be written
// into; an Error holding the words of its errno when not.
sys::Status resultsFolder(const std::string& path) {
  if (const sys::Status made = sys::makeFolders(path); !made) {
    return sys::fail(std::strerror(made.error().code), made.error().code);
  }
  if (::access(path.c_str(), W_OK | X_OK) != 0) {
    const int code = errno;
    return sys::fail(std::strerror(code), code);
  }
  return {};
}

// Keeps the first failure of several steps that all run.
void keepFirst(sys::Status& kept, sys::Status status) {
  if (kept && !status) {
    kept = std::move(status);
  }
}

// What a class's results come to once each submission's JSON is read back.
struct ClassResults {
  std::string csv;
  std::string page;
  std::string summary;
};

// The most bytes of an earlier gradebook read back: far more than the rows
// of any class.
constexpr std::size_t kGradebookLimit = std::size_t{64} << 20;

// The submissions still running are named on the progress line once this
// few are left.
constexpr std::size_t kNamedRunning = 3;

// Writes `text` as the file `name` in `folder` in one step: into a draft
// beside it, ".NAME.new", then renamed over it, so that a run stopped at
// any point leaves the earlier file or the new one whole; the draft is gone
// either way. No submission's folder starts with '.'.
sys::Status replaceFile(const std::string& folder, const std::string& name,
                        const std::string& text) {
  const std::string draft = folder + "/." + name + ".new";
  if (sys::Status written = sys::writeFile(draft, text); !written) {
    ::unlink(draft.c_str());
    return written;
  }
  if (::rename(draft.c_str(), (folder + "/" + name).c_str()) != 0) {
    sys::Status failed = sys::failErrno("cannot rename " + displayPath(draft));
    ::unlink(draft.c_str());
    return failed;
  }
  return {};
}

class ClassRun {
 public:
  explicit ClassRun(const ClassOptions& _options) : options(_options) {}

  int run();

 private:
  std::string folder(const Submission& s) const {
    return options.outDir + "/" + s.name;
  }
  std::string path(const Submission& s, const char* file) const {
    return folder(s) + "/" + file;
  }
  void removeOldFiles(const Submission& s) const;
  void grade(Submission& s);
  sys::Status writeFiles(Submission& s);
  sys::Status gradeBuilt(Submission& s, const HostBuildResult& host);
  // The user of the submission's own that its code runs as outside
  // bubblewrap as root: by its place in the class, so that no two share one.
  std::optional<sys::Identity> userOf(const Submission& s) const {
    return sys::classIdentity(
        static_cast<std::size_t>(&s - submissions.data()));
  }
  sys::Status writeCases(const Submission& s) const;
  void progress();
  sys::Status readEarlier();
  ClassResults results();
  std::vector<PageRow> pageRows(
      const std::vector<std::vector<std::string>>& rows) const;
  void spareCores(unsigned cores) const;

  const ClassOptions& options;
  std::vector<Submission> submissions;
  std::mutex lock;
  std::size_t done = 0;
  // The submissions being graded now, by their folder in RESULTS.
  std::set<std::string> running;
  unsigned jobs = 1;
  // One byte for each core spare: read end, write end.
  std::pair<sys::Fd, sys::Fd> corePool;
  bool showProgress = false;
  // The earlier gradebook's rows, in today's columns.
  std::vector<std::vector<std::string>> earlier;
  // Submissions whose files in RESULTS could not be written.
  std::vector<std::string> unwritten;
};

// An earlier run's files, so that none is read as this run's when it is
// not written again.
void ClassRun::removeOldFiles(const Submission& s) const {
  for (const char* file : {kReport, kJson, kBuild, kErrors, kCases}) {
    ::unlink(path(s, file).c_str());
  }
}

void ClassRun::grade(Submission& s) {
  {
    const std::lock_guard<std::mutex> guard(lock);
    running.insert(s.name);
  }
  const sys::Status written = writeFiles(s);
  const std::lock_guard<std::mutex> guard(lock);
  if (!written) {
    unwritten.push_back(s.name);
  }
  running.erase(s.name);
  ++done;
  progress();
}

// Builds the submission and grades it, into its folder in RESULTS: an Error
// for the first of its files that cannot be written. Why it is not graded
// goes in `s.graded`.
sys::Status ClassRun::writeFiles(Submission& s) {
  sys::Status made = sys::makeFolders(folder(s));
  if (!made) {
    s.graded =
        sys::fail(std::string("cannot write its folder in the results: ") +
                      std::strerror(made.error().code),
                  made.error().code);
    return made;
  }
  removeOldFiles(s);
  HostBuildOptions build = options.build;
  build.tableDir = hostbuild::tableFolderOr(s.folder);
  build.sanitize = options.sanitize;
  build.tableUser = userOf(s);
  const HostBuildResult host = buildHost(build);
  s.built = host.built;
  sys::Status written = sys::writeFile(path(s, kBuild), host.messages.text());
  if (host.built) {
    keepFirst(written, gradeBuilt(s, host));
    return written;
  }
  keepFirst(written, sys::writeFile(path(s, kReport), host.messages.text()));
  keepFirst(written, sys::writeFile(path(s, kErrors), host.messages.text()));
  keepFirst(
      written,
      sys::writeFile(path(s, kJson),
                     buildFailureDocument(
                         host.messages, sandboxedIfStarted(host),
                         tasksCountedIfStarted(host),
                         sys::tablesRunUnprivileged(options.build.sandbox))));
  return written;
}

// Grades a submission that built, its standard error into its own file: an
// Error when that file cannot be written. Why it is not graded goes in
// `s.graded`.
sys::Status ClassRun::gradeBuilt(Submission& s, const HostBuildResult& host) {
  const std::string errorsPath = path(s, kErrors);
  const sys::Fd errors(::open(errorsPath.c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!errors) {
    s.graded = sys::failErrno("cannot write " + displayPath(errorsPath));
    return s.graded;
  }
  sys::Status written = sys::writeAll(errors.get(), host.messages.text());
  ClassOptions own = options;
  own.corePoolRead = corePool.first.get();
  own.corePoolWrite = corePool.second.get();
  std::vector<std::string> argv =
      childGraderArgv(own, host.hostPath, host.sandboxed, path(s, kJson));
  argv.insert(argv.end(), {"--build-tasks-counted-by",
                           host.tasksKernelCounted ? "kernel" : "grader"});
  if (!host.contentsKey.empty()) {
    argv.insert(argv.end(), {"--contents-key", host.contentsKey});
  }
  if (const std::optional<sys::Identity> user = userOf(s)) {
    argv.insert(argv.end(), {"--table-uid", std::to_string(user->uid)});
  }
  const std::vector<std::string> unseen =
      unseenFlags(host.chainsUnread, host.placementUnchecked);
  argv.insert(argv.end(), unseen.begin(), unseen.end());
  s.graded = runChildGrader(argv, path(s, kReport), errors.get(),
                            s.name + "/" + kErrors,
                            {own.corePoolRead, own.corePoolWrite});
  if (s.graded) {
    keepFirst(written, writeCases(s));
  }
  return written;
}

// The cases after the report, from the submission's JSON, into cases.txt;
// no file when there is none.
sys::Status ClassRun::writeCases(const Submission& s) const {
  const sys::Expected<GradedSubmission> graded = readGradeFile(path(s, kJson));
  if (!graded) {
    return {};  // the gradebook says why it cannot be read
  }
  std::string text;
  for (const TestResult& test : graded->tests) {
    text += test.caseText.text();
  }
  text += graded->beyondText.text();
  if (text.empty()) {
    return {};
  }
  // Each block begins with the blank line that parts it from the report.
  return sys::writeFile(path(s, kCases), text.substr(1));
}

// A core no grader holds goes into the pool, where a running grader may
// take it for one more of its tests at once: so the class runs `jobs`
// hosts at once in all, and its last submissions use the cores the first
// ones left.
void ClassRun::spareCores(unsigned cores) const {
  for (unsigned i = 0; i < cores && corePool.second; ++i) {
    const char core = 'c';
    (void)!::write(corePool.second.get(), &core, 1);
  }
}

// "graded 20 of 22", and once only a few are left, which: "graded 20 of
// 22; still running: s07, s12". The line is cleared to its end each time.
void ClassRun::progress() {
  if (!showProgress) {
    return;
  }
  std::string line = "\rgraded " + std::to_string(done) + " of " +
                     std::to_string(submissions.size());
  if (!running.empty() && submissions.size() - done <= kNamedRunning) {
    std::string names;
    for (const std::string& name : running) {
      names += (names.empty() ? "" : ", ") + displayPath(name);
    }
    line += "; still running: " + names;
  }
  std::cerr << line << "\033[K" << std::flush;
}

// The rows of the gradebook in RESULTS, unless --fresh: kept for the
// submissions not graded now. An Error saying why it cannot be read; none
// when there is no gradebook.
sys::Status ClassRun::readEarlier() {
  if (options.fresh) {
    return {};
  }
  const std::string path = options.outDir + "/" + kGradebookName;
  const sys::Expected<std::string> text = sys::readFile(path, kGradebookLimit);
  if (!text) {
    if (text.error().code == ENOENT) {
      return {};
    }
    return sys::fail(std::strerror(text.error().code), text.error().code);
  }
  sys::Expected<std::vector<std::vector<std::string>>> rows =
      earlierRows(*text);
  if (!rows) {
    return rows.error();
  }
  earlier = std::move(*rows);
  return {};
}

// The gradebook's rows, in its order, each with its results.json read back
// from its folder when it can be, for the page: a row kept from an earlier
// run has its folder still.
std::vector<PageRow> ClassRun::pageRows(
    const std::vector<std::vector<std::string>>& rows) const {
  std::vector<PageRow> page;
  page.reserve(rows.size());
  for (const std::vector<std::string>& row : rows) {
    PageRow pageRow{row, std::nullopt};
    const std::string& files = row[kFilesColumn];
    const std::string name = files.substr(0, files.find('/'));
    if (!name.empty() && name[0] != '.' && files == name + "/") {
      sys::Expected<GradedSubmission> g =
          readGradeFile(options.outDir + "/" + name + "/" + kJson);
      if (g) {
        pageRow.graded = std::move(*g);
      }
    }
    page.push_back(std::move(pageRow));
  }
  return page;
}

// The gradebook, the page and the summary, each submission's JSON read
// back; one whose JSON cannot be read is not graded.
// The earlier gradebook's rows of submissions not graded now are kept.
ClassResults ClassRun::results() {
  std::vector<std::vector<std::string>> rows;
  std::set<std::string> gradedNow;
  ClassTally tally;
  for (Submission& s : submissions) {
    gradedNow.insert(s.name + "/");
    if (s.graded) {
      const sys::Expected<GradedSubmission> g = readGradeFile(path(s, kJson));
      if (g) {
        tally.add(s, *g);
        rows.push_back(gradedRow(s, *g));
        continue;
      }
      s.graded = sys::fail("its JSON cannot be read: " + g.error().what,
                           g.error().code);
    }
    rows.push_back(ungradedRow(s));
    tally.addUngraded(s);
  }
  tally.unconfinedUnprivileged =
      sys::tablesRunUnprivileged(options.build.sandbox);
  std::size_t kept = 0;
  for (std::vector<std::string>& row : earlier) {
    if (gradedNow.count(row[kFilesColumn]) == 0) {
      rows.push_back(std::move(row));
      ++kept;
    }
  }
  sortByName(rows, kNameColumn);
  const std::vector<PageRow> page = pageRows(rows);
  ClassResults made{gradebookText(std::move(rows)), classPage(page),
                    summaryText(tally, submissions.size())};
  if (kept > 0) {
    made.summary += "kept the rows of " + std::to_string(kept) +
                    (kept == 1 ? " submission" : " submissions") +
                    " graded before, in " + kGradebookName + "\n";
  }
  return made;
}

int ClassRun::run() {
  if (const sys::Status folder = resultsFolder(options.outDir); !folder) {
    std::cerr << "symtab-grade: cannot write the results folder "
              << displayPath(options.outDir) << ": " << folder.error().what
              << '\n';
    return EXIT_FAILURE;
  }
  if (const sys::Status read = readEarlier(); !read) {
    std::cerr << "symtab-grade: cannot read the gradebook in "
              << displayPath(options.outDir) << ": " << read.error().what
              << " (--fresh starts a new one)\n";
    return EXIT_FAILURE;
  }
  const std::vector<std::string> names = submissionNames(options.folders);
  for (std::size_t i = 0; i < options.folders.size(); ++i) {
    submissions.push_back({options.folders[i], names[i], false, {}});
  }
  showProgress = ::isatty(STDERR_FILENO) == 1;
  jobs = options.jobs;
  if (jobs == 0) {
    jobs = std::max(1U, std::thread::hardware_concurrency());
  }
  const auto workerCount = static_cast<unsigned>(std::min<std::size_t>(
      jobs, std::max<std::size_t>(1, submissions.size())));
  // Non-blocking: a grader never waits for a core, and a core given back
  // never waits for room (the pipe holds far more than `jobs` bytes).
  if (auto pool = sys::makePipe(O_NONBLOCK)) {
    corePool = std::move(*pool);
  }
  spareCores(jobs - workerCount);
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned j = 0; j < workerCount; ++j) {
    workers.emplace_back([this, &next] {
      for (std::size_t i = next++; i < submissions.size(); i = next++) {
        grade(submissions[i]);
      }
      spareCores(1);  // this worker's core, now that no submission is left
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  if (showProgress) {
    std::cerr << '\n';
  }
  if (buildStopSignal() != 0) {
    // Those graded when the signal came have rows no truer than the ones
    // they would replace.
    std::cerr << "symtab-grade: stopped by a signal: the gradebook in "
              << displayPath(options.outDir) << " is left as it was\n";
    return EXIT_FAILURE;
  }
  const ClassResults made = results();
  const bool csvWritten =
      static_cast<bool>(replaceFile(options.outDir, kGradebookName, made.csv));
  const bool pageWritten =
      static_cast<bool>(replaceFile(options.outDir, kPageName, made.page));
  std::cout << made.summary << std::flush;
  int status = EXIT_SUCCESS;
  if (!csvWritten || !pageWritten || !unwritten.empty()) {
    std::string what = kGradebookName;
    if (csvWritten) {
      what = !pageWritten ? std::string(kPageName)
                          : "the files of " + displayPath(unwritten[0]);
    }
    std::cerr << "symtab-grade: cannot write the results in "
              << displayPath(options.outDir) << ": " << what << '\n';
    status = EXIT_FAILURE;
  }
  const auto ungraded =
      std::count_if(submissions.begin(), submissions.end(),
                    [](const Submission& s) { return !s.graded; });
  if (ungraded > 0) {
    std::cerr << "symtab-grade: " << ungraded
              << (ungraded == 1 ? " submission was" : " submissions were")
              << " not graded (see the summary)\n";
    status = EXIT_FAILURE;
  }
  if (!std::cout) {
    std::cerr << "symtab-grade: standard output can no longer be written\n";
    status = EXIT_FAILURE;
  }
  return status;
}

}  // namespace

int gradeClass(const ClassOptions& options) {
  ClassRun run(options);
  return run.run();
}
