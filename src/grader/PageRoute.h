// `symtab-grade --page DIR`: the page on a folder's table, built from the
// installed program's files as `make web TABLE=DIR` builds it in a clone.
#ifndef SYMTAB_PAGEROUTE_H
#define SYMTAB_PAGEROUTE_H

#include <string>

// Builds the page on the table in `folder` into `site` (empty: a folder of
// its own under the cache folder, page/HASH/site) and prints the command
// that serves it. Status 0 when built; 1 when the table does not build for
// the page or the site cannot be written; 2 when the folder holds no table
// or em++, emnm or node is missing.
int buildPage(const std::string& folder, const std::string& site);

#endif  // SYMTAB_PAGEROUTE_H
