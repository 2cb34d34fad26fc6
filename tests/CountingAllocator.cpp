#include "CountingAllocator.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> live{0};
// Allocations to let through before the failure; below 0 none is due.
std::atomic<long> untilFailure{-1};

}  // namespace

long CountingAllocator::liveBlocks() { return live.load(); }

void CountingAllocator::failAfter(long skipped) { untilFailure = skipped; }

bool CountingAllocator::failNever() { return untilFailure.exchange(-1) < 0; }

// The array, sized and nothrow forms of the library forward to these two,
// so every block that they count is also given back through them.
void* operator new(std::size_t size) {
  if (untilFailure.load() >= 0 && untilFailure.fetch_sub(1) == 0) {
    throw std::bad_alloc();
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  ++live;
  return block;
}

void operator delete(void* block) noexcept {
  if (block != nullptr) {
    --live;
    std::free(block);
  }
}

void operator delete(void* block, std::size_t /*size*/) noexcept {
  operator delete(block);
}
