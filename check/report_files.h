// Shared by the report writers.
#pragma once

#include <string>

#include "host/files.h"

const char* link_result_name(int result);
