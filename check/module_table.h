// The table of many modules checked side by side: a row per check and a column per module
// where the terminal is wide enough, else a block per module, each as one module's table;
// then a summary line per module. Text only: the caller prints what each step gives, under
// one lock, as the modules' threads report.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "check/check.h"

enum TableLayout { TABLE_COLUMNS, TABLE_BLOCKS };

// Columns when a row of them (the name, then a cell per module) fits in the width, else
// blocks. columns <= 0: the width is not known, taken as 80.
int module_table_layout(size_t modules, size_t name_width, int columns);

struct ModuleColumn {
    std::string port;
    std::vector<CheckResult> results;  // in the order they came
    std::vector<size_t> row_of;        // the table row of each result
    long last_row = -1;                // the row of the latest result
    bool finished = false;
    std::string port_error;            // the port could not be opened
    size_t shown = 0;                  // blocks: the results printed
    int place = 0, planned = 0;        // the check running, for the progress line
    std::string running;
};

struct ModuleTable {
    int layout = TABLE_COLUMNS;
    size_t name_width = 0;
    std::vector<std::string> rows;  // the planned checks, and any a module added
    std::vector<ModuleColumn> modules;
    size_t rows_shown = 0;          // columns: the rows printed
    size_t block = 0;               // blocks: the module whose block is being printed
    bool block_begun = false;
};

// The table's start: which module is which, and (columns) the head.
std::string module_table_start(ModuleTable& table, const std::vector<std::string>& ports,
                               const std::vector<std::string>& rows, int layout, size_t name_width);
// A module's result: what can be printed now (a row once every module has passed it, or the
// next line of the block being printed), "" for nothing yet.
std::string module_table_result(ModuleTable& table, size_t module, const CheckResult& result);
// A module ended (port_error: it was never checked): what can be printed now.
std::string module_table_finished(ModuleTable& table, size_t module, const std::string& port_error = "");
// The check a module runs, for the progress line.
void module_table_started(ModuleTable& table, size_t module, int place, int planned, const std::string& name);
// "checking 3 modules: 1 done; module 2 at 7/18 mifare-write" (the module furthest behind).
std::string module_progress_text(const ModuleTable& table);

// "2: 18 passed, 0 failed, 0 skipped in 1.23 s (/dev/pts/4 at 115200 baud)", with what
// stopped it or that no card was in the field, or "2: not checked: cannot open ...".
std::string module_summary_line(size_t module, const CheckReport& report);

// The exit status of many modules: the worst of theirs, where 0 (nothing failed) < 1 (a check
// failed) < 3 (a port could not be opened: a module not checked at all).
int worst_module_status(const std::vector<int>& statuses);
