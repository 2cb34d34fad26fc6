// symtab: the interactive console. It takes no arguments and runs until its
// standard input ends (exit status 0) or can no longer be read, or standard
// output can no longer be written (exit status 1).
#include "Console.h"

int main() { return consoleMain(); }
