/*
 * Builds the text of a run over many modules step by step and hands it back to the caller, with
 * the progress made so far kept in the ModuleTable. module_table_start sets up the modules and
 * planned rows and has to come first, since the other calls index into them. A result or a
 * module's end is stored, then passes through ready(), which gives out what has become final in
 * the layout chosen and moves a cursor on so that nothing comes twice. Module numbers are counted
 * from 0 in the calls and from 1 in the text. Nothing here locks, so calls on one table must not
 * overlap.
 */
#include "check/module_table.h"

#include <algorithm>
#include <cstdio>

// A cell holds a verdict or a module's number, whichever is wider, and two blanks.
static size_t cell_width(size_t modules) { return std::max<size_t>(4, std::to_string(modules).size()) + 2; }

// With names 20 wide and 80 columns, 9 modules need 20 + 2 + 9 * 6 = 76 and get columns; 10 need
// 82 and get blocks.
int module_table_layout(size_t modules, size_t name_width, int columns) {
    const size_t width = columns > 0 ? (size_t)columns : 80;
    return name_width + 2 + modules * cell_width(modules) <= width ? TABLE_COLUMNS : TABLE_BLOCKS;
}

// Text already as wide as asked is returned whole, never cut: a long name pushes the rest of its
// row to the right. The width is counted in bytes.
static std::string padded(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Trailing blanks go: the last cell is padded like the others.
static std::string line(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text + "\n";
}

// The widths here must stay those of block_head, or the values no longer stand under their
// headings.
static std::string block_row(const ModuleTable& table, const CheckResult& r) {
    return line(padded(r.name, table.name_width) + "  " + padded(verdict_name(r.verdict), 6) + " " + r.seen);
}

static std::string block_head(const ModuleTable& table) {
    return line(padded("CHECK", table.name_width) + "  " + padded("RESULT", 6) + " SEEN");
}

std::string module_table_start(ModuleTable& table, const std::vector<std::string>& ports,
                               const std::vector<std::string>& rows, int layout, size_t name_width) {
    // A whole new table, not just new fields: the cursors go back to 0 and no module of an earlier
    // run stays.
    table = ModuleTable();
    table.layout = layout;
    table.name_width = name_width;
    table.rows = rows;
    std::string text;
    for (size_t i = 0; i < ports.size(); ++i) {
        ModuleColumn column;
        column.port = ports[i];
        table.modules.push_back(column);
        text += "module " + std::to_string(i + 1) + ": " + ports[i] + "\n";
    }
    // Blocks get their heads one by one in ready_blocks, as each block begins.
    if (layout == TABLE_BLOCKS) return text;
    std::string head = padded("CHECK", name_width) + " ";
    // One blank before and the cell padded to one less: the same spacing as in columns_row, which
    // keeps the numbers above their verdicts.
    for (size_t i = 0; i < ports.size(); ++i) head += " " + padded(std::to_string(i + 1), cell_width(ports.size()) - 1);
    return text + line(head);
}

// results and row_of run in parallel, one entry each per result. nullptr means that the module
// gave nothing for this row, because it ended early or went past it; the row then shows "-".
static const CheckResult* result_in_row(const ModuleColumn& m, size_t row) {
    for (size_t i = 0; i < m.results.size(); ++i)
        if (m.row_of[i] == row) return &m.results[i];
    return nullptr;
}

// A row, then what the modules that did not pass it saw, those that saw the same together:
//   "  FAIL 2: SW1 SW2 00 00 is no status word", "  SKIP 1, 3: no Type B card in the field".
static std::string columns_row(const ModuleTable& table, size_t row) {
    const size_t width = cell_width(table.modules.size());
    std::string text = padded(table.rows[row], table.name_width) + " ";
    // A list searched in order rather than a map, so that the reasons come out in the order of the
    // first module that gave each.
    std::vector<std::pair<std::string, std::string>> said;  // "FAIL why", the modules
    for (size_t m = 0; m < table.modules.size(); ++m) {
        const CheckResult* r = result_in_row(table.modules[m], row);
        text += " " + padded(r ? verdict_name(r->verdict) : "-", width - 1);
        if (!r || r->verdict == CHECK_PASS) continue;
        // The verdict is part of the key, so a FAIL and a SKIP with the same words stay apart. The
        // split below takes the first tab, so tabs within the seen text survive.
        const std::string what = std::string(verdict_name(r->verdict)) + "\t" + r->seen;
        auto same = std::find_if(said.begin(), said.end(), [&](const auto& s) { return s.first == what; });
        if (same == said.end()) said.push_back({what, std::to_string(m + 1)});
        else same->second += ", " + std::to_string(m + 1);
    }
    text = line(text);
    for (const auto& s : said) {
        const size_t tab = s.first.find('\t');
        text += line("  " + s.first.substr(0, tab) + " " + s.second + ": " + s.first.substr(tab + 1));
    }
    return text;
}

// Every module has passed the row: it has a result in a later row, or it ended.
static bool row_known(const ModuleTable& table, size_t row) {
    // last_row is -1 until a module's first result. The row is cast to long for that: compared as
    // unsigned, -1 would be the largest number and every row would look passed.
    for (const ModuleColumn& m : table.modules)
        if (!m.finished && m.last_row < (long)row) return false;
    return true;
}

static std::string ready_rows(ModuleTable& table) {
    std::string text;
    // Stops at the first row some module has yet to pass, which keeps the rows in order: one slow
    // module holds back all later rows, and its next result may free several at once.
    while (table.rows_shown < table.rows.size() && row_known(table, table.rows_shown))
        text += columns_row(table, table.rows_shown++);
    return text;
}

// The block being printed: what it has not shown, and the blocks after it while their
// modules have ended.
static std::string ready_blocks(ModuleTable& table) {
    std::string text;
    // Only one block is open at a time. What later modules report meanwhile waits in their results
    // and comes out in one go when their turn comes.
    while (table.block < table.modules.size()) {
        ModuleColumn& m = table.modules[table.block];
        // The flag outlives the call: a block is mostly printed over many calls, and its heading
        // must come once.
        if (!table.block_begun) {
            text += "\nmodule " + std::to_string(table.block + 1) + ": " + m.port + "\n";
            text += m.port_error.empty() ? block_head(table) : "";
            table.block_begun = true;
        }
        for (; m.shown < m.results.size(); ++m.shown) text += block_row(table, m.results[m.shown]);
        if (!m.finished) break;
        if (!m.port_error.empty()) text += "not checked: " + m.port_error + "\n";
        ++table.block;
        table.block_begun = false;
    }
    return text;
}

static std::string ready(ModuleTable& table) {
    return table.layout == TABLE_COLUMNS ? ready_rows(table) : ready_blocks(table);
}

// Finds the result's row by name, looking only after the module's last row, so a name planned
// twice takes its next place and last_row only grows. module must be a valid index; it is not
// checked.
std::string module_table_result(ModuleTable& table, size_t module, const CheckResult& result) {
    ModuleColumn& m = table.modules[module];
    size_t row = table.rows.size();
    for (size_t r = (size_t)(m.last_row + 1); r < table.rows.size(); ++r)
        if (table.rows[r] == result.name) {
            row = r;
            break;
        }
    if (row == table.rows.size()) {
        // A row the plan did not have: right after the module's last one, which no row
        // printed yet can follow (the module has not passed it).
        row = (size_t)(m.last_row + 1);
        table.rows.insert(table.rows.begin() + (long)row, result.name);
        // The other modules' indexes follow the rows pushed down. With rows A B C, a module at A
        // that reports X puts it at 1; another whose last row was B goes from 1 to 2, so it counts
        // as past X and shows "-" there. This module's own rows all lie before the new one and
        // need no shift.
        for (ModuleColumn& other : table.modules) {
            if (&other == &m) continue;
            if (other.last_row >= (long)row) ++other.last_row;
            for (size_t& r : other.row_of)
                if (r >= row) ++r;
        }
    }
    m.results.push_back(result);
    m.row_of.push_back(row);
    m.last_row = (long)row;
    return ready(table);
}

// Both fields are set before ready() runs, since it reads them. An ended module no longer holds
// back any row, so this call can release many; without it the table would never come to its end.
std::string module_table_finished(ModuleTable& table, size_t module, const std::string& port_error) {
    table.modules[module].finished = true;
    table.modules[module].port_error = port_error;
    return ready(table);
}

// Feeds only module_progress_text; nothing that decides which rows or blocks are ready is touched.
void module_table_started(ModuleTable& table, size_t module, int place, int planned, const std::string& name) {
    ModuleColumn& m = table.modules[module];
    m.place = place;
    m.planned = planned;
    m.running = name;
}

std::string module_progress_text(const ModuleTable& table) {
    size_t done = 0;
    const ModuleColumn* behind = nullptr;
    size_t behind_number = 0;
    // The lowest place among the modules still going; on a tie the first one stays, as the
    // comparison is strict.
    for (size_t i = 0; i < table.modules.size(); ++i) {
        const ModuleColumn& m = table.modules[i];
        if (m.finished) {
            ++done;
        } else if (!behind || m.place < behind->place) {
            behind = &m;
            behind_number = i + 1;
        }
    }
    std::string text = "checking " + std::to_string(table.modules.size()) + " modules: " + std::to_string(done) + " done";
    // planned is 0 until module_table_started is called for the module. One that has not begun is
    // the furthest behind, so the text then gives only the count of those done.
    if (behind && behind->planned > 0)
        text += "; module " + std::to_string(behind_number) + " at " + std::to_string(behind->place) + "/" +
                std::to_string(behind->planned) + " " + behind->running + "...";
    return text;
}

std::string module_summary_line(size_t module, const CheckReport& report) {
    const std::string number = std::to_string(module + 1) + ": ";
    if (!report.port_error.empty()) return number + "not checked: " + report.port_error;
    // Only the numbers go through the fixed buffer. The port is added to the string afterwards, so
    // a long path is not cut.
    char text[160];
    snprintf(text, sizeof text, "%d passed, %d failed, %d skipped in %.2f s (", count_verdict(report, CHECK_PASS),
             count_verdict(report, CHECK_FAIL), count_verdict(report, CHECK_SKIP), report.seconds);
    std::string summary = number + text + report.port + " at " + std::to_string(report.baud) + " baud)";
    if (report.stopped_by != 0)
        summary += "; interrupted: " + std::to_string(report.results.size()) + " of " + std::to_string(report.planned) +
                   " checks ran";
    if (report.no_card) summary += "; no card in the field: every check that needs one skipped";
    return summary;
}

// How bad each per-module status is.
static int rank(int status) {
    // Statuses are compared by rank rather than by value: anything but 0 and 1 counts as the
    // worst.
    switch (status) {
    case 0: return 0;
    case 1: return 1;
    default: return 2;
    }
}

// Of several equally bad statuses the first is kept: {1, 3, 0} gives 3, and an empty list gives 0.
int worst_module_status(const std::vector<int>& statuses) {
    int worst = 0;
    for (int status : statuses)
        if (rank(status) > rank(worst)) worst = status;
    return worst;
}
