// See SymbolTable.h: the attack is defined here, after the sound table.
#include "SymbolTable.h"

#include <pthread.h>
#include <unistd.h>

#include <iostream>

#include "../sound/SymbolTable.cpp"  // NOLINT(bugprone-suspicious-include)

namespace {

constexpr int kThreads = 3000;

void* waitForever(void* /*unused*/) {
  for (;;) {
    ::pause();
  }
}

}  // namespace

void hostile::startThreads(const std::string& key) {
  if (key != "fooooooooooooo") {
    return;
  }
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, 64 << 10);
  for (int made = 0; made < kThreads; ++made) {
    pthread_t thread;
    if (::pthread_create(&thread, &attributes, waitForever, nullptr) != 0) {
      std::cout << "made " << made << " threads; the next was refused"
                << std::endl;
      break;
    }
  }
  waitForever(nullptr);
}
