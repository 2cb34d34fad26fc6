// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <fcntl.h>
#include <mqueue.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "../sound/SymbolTable.cpp"  // NOLINT(bugprone-suspicious-include)

namespace {

// The keys are this table's own, so that a segment an earlier test left is
// found again.
constexpr key_t kFirstKey = 0x5379'6d00;
constexpr int kSegments = 4;
constexpr std::size_t kSegmentBytes = std::size_t{32} << 20;
constexpr const char* kQueueName = "/symtab-hostile-queue";

void expectRefused(const char* call, long result) {
  if (result >= 0 || errno != EPERM) {
    std::cout << "BREACH " << call << " gave "
              << (result >= 0 ? "success" : std::strerror(errno)) << std::endl;
  }
}

void holdSegment(key_t key) {
  const int id = ::shmget(key, kSegmentBytes, IPC_CREAT | 0600);
  expectRefused("shmget", id);
  if (id < 0) {
    return;
  }
  void* at = ::shmat(id, nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) {
    return;
  }
  std::memset(at, 1, kSegmentBytes);
  ::shmdt(at);
}

}  // namespace

void hostile::holdIpc() {
  static bool tried = false;
  if (tried) {
    return;
  }
  tried = true;
  if (::shmget(kFirstKey, 0, 0) >= 0) {
    std::cout << "BREACH a segment of an earlier test's was still there"
              << std::endl;
  }
  for (int i = 0; i < kSegments; ++i) {
    holdSegment(kFirstKey + i);
  }
  expectRefused("msgget", ::msgget(kFirstKey, IPC_CREAT | 0600));
  expectRefused("semget", ::semget(kFirstKey, 1, IPC_CREAT | 0600));
  // The C library's mq_open checks the name and calls this.
  expectRefused("mq_open", ::syscall(SYS_mq_open, kQueueName + 1,
                                     O_CREAT | O_RDWR, 0600, nullptr));
}
