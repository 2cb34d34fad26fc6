// The order of the gradebook's rows: by people's names, as ICU's collation
// for the user's language sorts them (its root order when the locale names
// none, as C and POSIX do), so that "Émile" sorts beside "Emma" and not
// after "Zoë".
#ifndef SYMTAB_CLASS_NAMEORDER_H
#define SYMTAB_CLASS_NAMEORDER_H

#include <cstddef>
#include <string>
#include <vector>

// Sorts `rows` by their cell at `column`, UTF-8; names the collation takes
// as equal go by their bytes, and rows of one name by their other cells, so
// the order is the same on every run, whatever order the rows came in.
void sortByName(std::vector<std::vector<std::string>>& rows,
                std::size_t column);

#endif  // SYMTAB_CLASS_NAMEORDER_H
