// symtab-grade: runs the grading suite on symtab's own table. The report is
// the same on every run, since the suite's random draws are never seeded.
#include <cstdlib>

#include "testMe.h"

int main() {
  testMe();
  return EXIT_SUCCESS;
}
