// A run of bytes held in a container, for code that keeps frames and card data as values.
#pragma once

#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;
