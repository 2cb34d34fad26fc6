// Emptying the sandbox's /tmp between parts, so that nothing a part wrote is
// there for the next one to read.
#ifndef SYMTAB_FOLDERSWEEP_H
#define SYMTAB_FOLDERSWEEP_H

namespace launcher {

// Removes everything inside the folder `path`, at any depth, without
// following a symbolic link and with two descriptors whatever the depth.
// Only while no process of the part is left to move a folder meanwhile.
// False, with errno set, when something stays.
bool emptyFolder(const char* path);

}  // namespace launcher

#endif  // SYMTAB_FOLDERSWEEP_H
