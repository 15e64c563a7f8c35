/*
 * Searches and joins the names of a caller's table by linear scan; the first of two equal names
 * wins.
 */
#include "sim/named_table.h"

int index_by_name(const NamedEntry* table, int count, const std::string& name) {
    for (int i = 0; i < count; ++i)
        if (name == table[i].name) return i;
    return -1;
}

std::string names_of(const NamedEntry* table, int count) {
    std::string names;
    for (int i = 0; i < count; ++i) names += (names.empty() ? "" : ", ") + std::string(table[i].name);
    return names;
}
