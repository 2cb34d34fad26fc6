#ifndef SYMTAB_CONSOLE_H
#define SYMTAB_CONSOLE_H

// Runs the console's whole dialogue on std::cin and std::cout and returns the
// program's exit status: 0 once standard input ends, 1 when standard input
// can no longer be read, memory runs out while a word is read, or standard
// output can no longer be written (with a line on std::cerr saying which).
// A command that runs out of memory is answered with a line and skipped.
int consoleMain();

#endif  // SYMTAB_CONSOLE_H
