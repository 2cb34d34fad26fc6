// The test binary's own global operator new and delete (CountingAllocator.cpp
// replaces the library's): they count the blocks in use, so a test can see
// that a table gives back every block it took, and they can fail an
// allocation on purpose, so a test can see what a table does when memory
// runs out at each allocation of an operation.
#ifndef SYMTAB_TESTS_COUNTINGALLOCATOR_H
#define SYMTAB_TESTS_COUNTINGALLOCATOR_H

struct CountingAllocator {
  // Blocks from operator new that operator delete has not yet taken back.
  static long liveBlocks();
  // Makes the allocation after the next `skipped` ones throw std::bad_alloc,
  // once; 0 fails the very next one.
  static void failAfter(long skipped);
  // Cancels a failure that has not happened yet. Returns true when there
  // was none left, that is when the failure happened.
  static bool failNever();
};

#endif  // SYMTAB_TESTS_COUNTINGALLOCATOR_H
