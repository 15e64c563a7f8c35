// A table of names given on the command line, each with its one line for --help: the
// quirks and the module profiles are both looked up this way.
#pragma once

#include <string>

struct NamedEntry {
    const char* name;  // as given on the command line
    const char* help;  // one line for --help
};

// The index of the entry of that name among the count entries of table, or -1.
int index_by_name(const NamedEntry* table, int count, const std::string& name);
// Every name of the table, ", " between them.
std::string names_of(const NamedEntry* table, int count);
