// A stand-in for a table host, for the launcher's tests: it reads one word
// on its standard input and answers on its standard output.
//   escape   forks a child that leaves the host's session and spins, prints
//            "HOST CHILD" (their pids as this host sees them) and waits
//   leave    the same, but exits with status 7 instead of waiting
//   others   prints how many processes it sees besides itself and pid 1
//   env      prints its environment, one variable a line
//   fds      prints its open descriptors
//   exit N   exits with status N
//   threads N  starts up to N threads that wait, prints "made K" (K those
//            it started before one was refused, or N) and waits
//   forks N  the same with N children, each waiting
// A launcher that runs it under the host's filter lets no fork through.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

extern char** environ;  // NOLINT(readability-identifier-naming): POSIX's

namespace {

void spinForever() {
  for (volatile unsigned long n = 0;; n = n + 1) {
  }
}

int escape(bool wait) {
  int left[2];
  if (::pipe(left) != 0) {
    return 1;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    std::cout << "no fork" << std::endl;
    return 1;
  }
  if (child == 0) {
    // The host's output ends when the host does, not with the child.
    ::close(STDOUT_FILENO);
    ::setsid();
    ::close(left[1]);  // out of the session now: the host may say so
    spinForever();
  }
  ::close(left[1]);
  char none = 0;
  (void)!::read(left[0], &none, 1);
  std::cout << ::getpid() << ' ' << child << std::endl;
  if (!wait) {
    return 7;
  }
  for (;;) {
    ::pause();
  }
}

std::vector<std::string> entries(const char* folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder);
  if (dir == nullptr) {
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  ::closedir(dir);
  return names;
}

int others() {
  const std::string self = std::to_string(::getpid());
  int count = 0;
  for (const std::string& name : entries("/proc")) {
    if (name.find_first_not_of("0123456789") == std::string::npos &&
        name != "1" && name != self) {
      ++count;
    }
  }
  std::cout << count << std::endl;
  return 0;
}

void* waitForever(void* /*unused*/) {
  for (;;) {
    ::pause();
  }
}

// The threads this process runs now: 1, or more where a runtime (a
// sanitizer's) keeps threads of its own, which count against the bound too.
int threadsNow() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "Threads:") {
      int threads = 1;
      status >> threads;
      return threads;
    }
  }
  return 1;
}

// Reports the tasks made, and all the process then holds: a runtime (a
// sanitizer's) may keep threads of its own, which count against the bound
// too.
void reportMade(int made, int threadsBefore) {
  std::cout << "made " << made << ", holding " << made + threadsBefore
            << std::endl;
}

// Small stacks: thousands of threads fit in the host's address space.
int startThreads(int wanted) {
  const int before = threadsNow();
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, 64 << 10);
  int made = 0;
  for (; made < wanted; ++made) {
    pthread_t thread;
    if (::pthread_create(&thread, &attributes, waitForever, nullptr) != 0) {
      break;
    }
  }
  reportMade(made, before);
  waitForever(nullptr);
  return 0;
}

int startChildren(int wanted) {
  const int before = threadsNow();
  int made = 0;
  for (; made < wanted; ++made) {
    const pid_t child = ::fork();
    if (child < 0) {
      break;
    }
    if (child == 0) {
      waitForever(nullptr);
    }
  }
  reportMade(made, before);
  waitForever(nullptr);
  return 0;
}

}  // namespace

int main() {
  std::string word;
  std::cin >> word;
  if (word == "escape" || word == "leave") {
    return escape(word == "escape");
  }
  if (word == "others") {
    return others();
  }
  if (word == "env") {
    for (char** variable = environ; *variable != nullptr; ++variable) {
      std::cout << *variable << '\n';
    }
    return 0;
  }
  if (word == "fds") {
    // The listing's own descriptor is the last one opened.
    std::vector<std::string> fds = entries("/proc/self/fd");
    std::cout << fds.size() - 1 << std::endl;
    return 0;
  }
  if (word == "threads" || word == "forks") {
    int wanted = 0;
    std::cin >> wanted;
    return word == "threads" ? startThreads(wanted) : startChildren(wanted);
  }
  if (word == "ipc") {
    char name[128] = {};
    const ssize_t n = ::readlink("/proc/self/ns/ipc", name, sizeof name - 1);
    std::cout << (n > 0 ? name : "unreadable") << std::endl;
    return 0;
  }
  if (word == "shm-make" || word == "shm-take") {
    // A segment under a key of the probe's: made by one part, looked for
    // (and removed, so that none outlives the test) by the next.
    const key_t key = 0x5397ab;
    if (word == "shm-make") {
      const int id = ::shmget(key, 4096, IPC_CREAT | 0600);
      std::cout << (id >= 0 ? "made" : "refused") << std::endl;
      return 0;
    }
    const int id = ::shmget(key, 0, 0);
    std::cout << (id >= 0 ? "found" : "none") << std::endl;
    if (id >= 0) {
      (void)::shmctl(id, IPC_RMID, nullptr);
    }
    return 0;
  }
  if (word == "launcher-mem") {
    // The launcher's memory, through which a host could take whatever the
    // launcher holds.
    const std::string path = "/proc/" + std::to_string(::getppid()) + "/mem";
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    std::cout << (fd >= 0 ? "opened" : "refused") << std::endl;
    return 0;
  }
  if (word == "caps") {
    // The capability lines of the host's status, in the kernel's order.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Cap", 0) == 0) {
        std::cout << line << '\n';
      }
    }
    std::cout << "end" << std::endl;
    return 0;
  }
  if (word == "exit") {
    int status = 0;
    std::cin >> status;
    return status;
  }
  return 100;
}
