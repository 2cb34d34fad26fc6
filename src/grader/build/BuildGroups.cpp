#include "build/BuildGroups.h"

#include <signal.h>

#include <atomic>
#include <csignal>
#include <initializer_list>

namespace {

// Each slot holds the process group of one running compiler (0 for none),
// and its box's first process (0 until bubblewrap has said which, or
// unconfined). Lock-free atomics, so the handler may read them.
std::atomic<pid_t> runningGroups[kNoGroupSlot];
std::atomic<pid_t> runningBoxes[kNoGroupSlot];
volatile std::sig_atomic_t stopSignal = 0;

void endBuildsOnSignal(int signal) {
  stopSignal = signal;
  for (std::size_t i = 0; i < kNoGroupSlot; ++i) {
    const pid_t box = runningBoxes[i].load();
    const pid_t group = runningGroups[i].load();
    if (box > 0) {
      ::kill(box, SIGKILL);
    } else if (group > 0) {
      ::kill(-group, SIGKILL);
    }
  }
}

}  // namespace

GroupSlot holdGroup(pid_t group) {
  for (std::size_t i = 0; i < kNoGroupSlot; ++i) {
    pid_t empty = 0;
    if (runningGroups[i].compare_exchange_strong(empty, group)) {
      return i;
    }
  }
  return kNoGroupSlot;
}

void holdBoxOfGroup(GroupSlot slot, pid_t box) {
  if (slot < kNoGroupSlot) {
    runningBoxes[slot].store(box);
  }
}

void releaseGroup(GroupSlot slot) {
  if (slot < kNoGroupSlot) {
    runningBoxes[slot].store(0);
    runningGroups[slot].store(0);
  }
}

void stopBuildsOnSignals() {
  struct sigaction action {};
  action.sa_handler = endBuildsOnSignal;
  sigemptyset(&action.sa_mask);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
    ::sigaction(s, &action, nullptr);
  }
}

int buildStopSignal() { return stopSignal; }
