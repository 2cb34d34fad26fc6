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
#include <thread>

#include "build/TableFolder.h"
#include "class/ChildGrader.h"
#include "class/GradeJsonReader.h"
#include "class/Gradebook.h"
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
  std::string summary;
};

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
  void progress();
  ClassResults results();
  void spareCores(unsigned cores) const;

  const ClassOptions& options;
  std::vector<Submission> submissions;
  std::mutex lock;
  std::size_t done = 0;
  unsigned jobs = 1;
  // One byte for each core spare: read end, write end.
  std::pair<sys::Fd, sys::Fd> corePool;
  bool showProgress = false;
  // Submissions whose files in RESULTS could not be written.
  std::vector<std::string> unwritten;
};

// An earlier run's files, so that none is read as this run's when it is
// not written again.
void ClassRun::removeOldFiles(const Submission& s) const {
  for (const char* file : {kReport, kJson, kBuild, kErrors}) {
    ::unlink(path(s, file).c_str());
  }
}

void ClassRun::grade(Submission& s) {
  const sys::Status written = writeFiles(s);
  const std::lock_guard<std::mutex> guard(lock);
  if (!written) {
    unwritten.push_back(s.name);
  }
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
  const HostBuildResult host = buildHost(build);
  s.built = host.built;
  sys::Status written = sys::writeFile(path(s, kBuild), host.messages.text());
  if (host.built) {
    keepFirst(written, gradeBuilt(s, host));
    return written;
  }
  keepFirst(written, sys::writeFile(path(s, kReport), host.messages.text()));
  keepFirst(written, sys::writeFile(path(s, kErrors), host.messages.text()));
  keepFirst(written,
            sys::writeFile(path(s, kJson),
                           buildFailureDocument(host.messages, host.sandboxed,
                                                sys::tablesRunUnprivileged(
                                                    options.build.sandbox))));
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
  s.graded = runChildGrader(
      childGraderArgv(own, host.hostPath, host.sandboxed, path(s, kJson)),
      path(s, kReport), errors.get(), s.name + "/" + kErrors,
      {own.corePoolRead, own.corePoolWrite});
  return written;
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

void ClassRun::progress() {
  if (showProgress) {
    std::cerr << "\rgraded " << done << " of " << submissions.size()
              << std::flush;
  }
}

// The gradebook and the summary, each submission's JSON read back; one whose
// JSON cannot be read is not graded.
ClassResults ClassRun::results() {
  ClassResults made{csvRecord(gradebookHeader()), {}};
  ClassTally tally;
  for (Submission& s : submissions) {
    if (s.graded) {
      const sys::Expected<GradedSubmission> g = readGradeFile(path(s, kJson));
      if (g) {
        tally.add(s, *g);
        made.csv += csvRecord(gradedRow(s, *g));
        continue;
      }
      s.graded = sys::fail("its JSON cannot be read: " + g.error().what,
                           g.error().code);
    }
    made.csv += csvRecord(ungradedRow(s));
    tally.addUngraded(s);
  }
  tally.unconfinedUnprivileged =
      sys::tablesRunUnprivileged(options.build.sandbox);
  made.summary = summaryText(tally, submissions.size());
  return made;
}

int ClassRun::run() {
  if (const sys::Status folder = resultsFolder(options.outDir); !folder) {
    std::cerr << "symtab-grade: cannot write the results folder "
              << displayPath(options.outDir) << ": " << folder.error().what
              << '\n';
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
  const ClassResults made = results();
  const bool csvWritten = static_cast<bool>(
      sys::writeFile(options.outDir + "/gradebook.csv", made.csv));
  std::cout << made.summary << std::flush;
  int status = EXIT_SUCCESS;
  if (!csvWritten || !unwritten.empty()) {
    std::cerr << "symtab-grade: cannot write the results in "
              << displayPath(options.outDir) << ": "
              << (csvWritten ? "the files of " + displayPath(unwritten[0])
                             : std::string("gradebook.csv"))
              << '\n';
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
