#include "class/ClassGrade.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "class/ChildGrader.h"
#include "class/GradeJsonReader.h"
#include "class/Gradebook.h"
#include "class/Names.h"
#include "class/Submission.h"
#include "class/Summary.h"
#include "report/GradeJson.h"

namespace {

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  return static_cast<bool>(file);
}

bool makeFolders(const std::string& path, std::string& error) {
  for (std::size_t slash = 1; slash <= path.size(); ++slash) {
    if (slash != path.size() && path[slash] != '/') {
      continue;
    }
    const std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      error = std::strerror(errno);
      return false;
    }
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = "not a folder";
    return false;
  }
  if (::access(path.c_str(), W_OK | X_OK) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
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
  bool gradeBuilt(Submission& s, const HostBuildResult& host);
  void progress();
  bool writeGradebook(std::string& summary);

  const ClassOptions& options;
  std::vector<Submission> submissions;
  std::mutex lock;
  std::size_t done = 0;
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
  std::string error;
  bool written = makeFolders(folder(s), error);
  if (written) {
    removeOldFiles(s);
    HostBuildOptions build = options.build;
    build.tableDir = s.folder;
    build.sanitize = options.sanitize;
    const HostBuildResult host = buildHost(build);
    s.built = host.built;
    written = writeFile(path(s, kBuild), host.messages);
    if (!host.built) {
      written = writeFile(path(s, kReport), host.messages) && written;
      written = writeFile(path(s, kErrors), host.messages) && written;
      written = writeFile(path(s, kJson), buildFailureDocument(
                                              host.messages, host.sandboxed)) &&
                written;
    } else {
      written = gradeBuilt(s, host) && written;
    }
  } else {
    s.notGraded = "cannot write its folder in the results: " + error;
  }
  const std::lock_guard<std::mutex> guard(lock);
  if (!written) {
    unwritten.push_back(s.name);
  }
  ++done;
  progress();
}

// Grades a submission that built, its standard error into its own file;
// false when that file cannot be written.
bool ClassRun::gradeBuilt(Submission& s, const HostBuildResult& host) {
  const std::string errorsPath = path(s, kErrors);
  const int errors = ::open(errorsPath.c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (errors < 0) {
    s.notGraded =
        "cannot write " + displayPath(errorsPath) + ": " + std::strerror(errno);
    return false;
  }
  const bool written = writeAll(errors, host.messages);
  s.notGraded = runChildGrader(
      childGraderArgv(options, host.hostPath, host.sandboxed, path(s, kJson)),
      path(s, kReport), errors, s.name + "/" + kErrors);
  ::close(errors);
  return written;
}

void ClassRun::progress() {
  if (showProgress) {
    std::cerr << "\rgraded " << done << " of " << submissions.size()
              << std::flush;
  }
}

bool ClassRun::writeGradebook(std::string& summary) {
  std::string csv = csvRecord(gradebookHeader());
  ClassTally tally;
  for (Submission& s : submissions) {
    GradedSubmission g;
    std::string error;
    if (s.notGraded.empty() && !readGradeFile(path(s, kJson), g, error)) {
      s.notGraded = "its JSON cannot be read: " + error;
    }
    if (!s.notGraded.empty()) {
      csv += csvRecord(ungradedRow(s));
      tally.addUngraded(s);
      continue;
    }
    tally.add(s, g);
    csv += csvRecord(gradedRow(s, g));
  }
  summary = summaryText(tally, submissions.size());
  return writeFile(options.outDir + "/gradebook.csv", csv);
}

int ClassRun::run() {
  std::string error;
  if (!makeFolders(options.outDir, error)) {
    std::cerr << "symtab-grade: cannot write the results folder "
              << displayPath(options.outDir) << ": " << error << '\n';
    return EXIT_FAILURE;
  }
  const std::vector<std::string> names = submissionNames(options.folders);
  for (std::size_t i = 0; i < options.folders.size(); ++i) {
    submissions.push_back({options.folders[i], names[i], false, {}});
  }
  showProgress = ::isatty(STDERR_FILENO) == 1;
  unsigned jobs = options.jobs;
  if (jobs == 0) {
    jobs = std::max(1U, std::thread::hardware_concurrency());
  }
  jobs = static_cast<unsigned>(std::min<std::size_t>(
      jobs, std::max<std::size_t>(1, submissions.size())));
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned j = 0; j < jobs; ++j) {
    workers.emplace_back([this, &next] {
      for (std::size_t i = next++; i < submissions.size(); i = next++) {
        grade(submissions[i]);
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  if (showProgress) {
    std::cerr << '\n';
  }
  std::string summary;
  const bool csvWritten = writeGradebook(summary);
  std::cout << summary << std::flush;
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
                    [](const Submission& s) { return !s.notGraded.empty(); });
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
