// The one bounded reader of the files the programs take whole (scripts, decks, dumps, key
// lists, configurations): in the portable core, so the simulator and the tools read their
// inputs alike without the simulator standing on the host layer.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Reads the whole of path, or of in, up to cap bytes: reads at most cap + 1, so a device
// or a FIFO that never ends is refused at its cap whatever size the system gives for it.
// false with "NAME: why" in error ("NAME: more than CAP bytes" past the cap).
bool read_bounded_file(const std::string& path, size_t cap, std::string* text, std::string* error);
bool read_bounded_stream(FILE* in, const std::string& name, size_t cap, std::string* text,
                         std::string* error);
