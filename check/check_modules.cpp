#include "check/check_modules.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "check/block_journal.h"
#include "check/module_table.h"
#include "host/link_messages.h"
#include "host/stop_signal.h"

namespace {

// The table and the progress line, shared by the modules' threads.
struct Printer {
    std::mutex lock;
    std::mutex journal;  // one module at a time puts back what earlier runs left
    ModuleTable table;
    FILE* out;
    bool progress;
    int shown = 0;  // the length of the progress line on stderr, 0 for none
};

void clear_progress(Printer& p) {
    if (p.shown == 0) return;
    fprintf(stderr, "\r%*s\r", p.shown, "");
    fflush(stderr);
    p.shown = 0;
}

// Called with the lock held: the lines the table gave, then the progress line again.
void show(Printer& p, const std::string& text) {
    if (!text.empty()) {
        clear_progress(p);
        fputs(text.c_str(), p.out);
        fflush(p.out);
    }
    if (!p.progress) return;
    clear_progress(p);
    p.shown = fprintf(stderr, "%s", module_progress_text(p.table).c_str());
    if (p.shown < 0) p.shown = 0;
    fflush(stderr);
}

struct Module {
    Printer* printer;
    size_t number;  // from 0
    CheckOptions options;
    CheckReport report;
    int status = 0;
    FILE* log = nullptr;  // its transcript, copied into --log FILE after the run
    Transcript transcript;
    CheckClock clock;     // touched by its own thread only
    std::vector<std::string> restored;  // what the block journal said before the run
};

void on_started(void* context, int place, int planned, const std::string& name) {
    Module& m = *(Module*)context;
    check_clock_started(m.clock);
    std::lock_guard<std::mutex> hold(m.printer->lock);
    module_table_started(m.printer->table, m.number, place, planned, name);
    show(*m.printer, "");
}

void on_finished(void* context, const CheckResult& result) {
    Module& m = *(Module*)context;
    check_clock_finished(m.clock);
    std::lock_guard<std::mutex> hold(m.printer->lock);
    show(*m.printer, module_table_result(m.printer->table, m.number, result));
}

void check_module(Module& m) {
    ReaderLink link;
    std::string error;
    const int opened = link_open(link, m.options.port.c_str(), m.options.baud, error);
    if (opened != 0) {
        m.report.port = m.options.port;
        m.report.baud = m.options.baud;
        m.report.started = iso8601_utc(time(nullptr));
        m.report.port_error = port_open_message(m.options.port, m.options.baud, opened, error);
        m.status = 3;
    } else {
        if (m.log) {
            transcript_start(m.transcript, m.log);
            link.transcript = &m.transcript;
        }
        {
            // Blocks a run cut off left overwritten go back first, on the module whose field has
            // the card; one module at a time, so that no entry is put back twice.
            std::lock_guard<std::mutex> hold(m.printer->journal);
            restore_from_journal(link, m.options, m.restored);
        }
        const CheckProgress watch{on_started, on_finished, &m};
        m.status = run_module_check(link, m.options, m.report, &watch);
        link_settle(link);  // what the last command still brings goes to this module's transcript
        link_close(link);
    }
    std::lock_guard<std::mutex> hold(m.printer->lock);
    show(*m.printer, module_table_finished(m.printer->table, m.number, m.report.port_error));
}

// Each module's transcript in turn, under a line that names it; false when the file failed.
bool write_log(TranscriptFile& log, std::vector<Module>& modules) {
    bool written = output_begin(log.file);
    for (Module& m : modules) {
        if (!m.log) continue;
        written = output_write(log.file, "# module " + std::to_string(m.number + 1) + ": " + m.options.port + "\n") &&
                  written;
        if (m.transcript.error != 0) {
            log.file.error = m.transcript.error;
            written = false;
        }
        fflush(m.log);
        rewind(m.log);
        char buffer[8192];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, m.log)) > 0;)
            written = output_write(log.file, std::string(buffer, n)) && written;
        fclose(m.log);
        m.log = nullptr;
    }
    return closed("--log", log.file) && written;
}

}  // namespace

int run_check_modules(const CheckCommandLine& line, CheckOutputs& outputs, FILE* out, bool progress, int columns) {
    Printer printer;
    printer.out = out;
    printer.progress = progress;
    std::vector<Module> modules(line.ports.size());
    const std::vector<std::string> rows = check_rows(line.options);
    for (size_t i = 0; i < modules.size(); ++i) {
        modules[i].printer = &printer;
        modules[i].number = i;
        modules[i].options = line.options;
        modules[i].options.port = line.ports[i];
        if (!outputs.log.file.path.empty() && !(modules[i].log = tmpfile())) {
            fprintf(stderr, "vmr410 check: --log: a transcript for %s: %s\n", line.ports[i].c_str(), strerror(errno));
            for (Module& m : modules)
                if (m.log) fclose(m.log);
            abandon_outputs(outputs);
            return 2;
        }
    }
    {
        std::lock_guard<std::mutex> hold(printer.lock);
        const int layout = module_table_layout(modules.size(), check_name_width(), columns);
        show(printer, module_table_start(printer.table, line.ports, rows, layout, check_name_width()));
    }
    // One stop request reaches every module: each run asks the same flags.
    stop_signal_catch();
    std::vector<std::thread> threads;
    for (Module& m : modules) threads.emplace_back(check_module, std::ref(m));
    for (std::thread& t : threads) t.join();
    stop_signal_release();
    clear_progress(printer);

    std::vector<CheckReport> reports;
    std::vector<int> statuses;
    int stopped_by = 0;
    fputs("\n", out);
    for (Module& m : modules) {
        fprintf(out, "%s\n", module_summary_line(m.number, m.report).c_str());
        reports.push_back(m.report);
        statuses.push_back(m.status);
        if (m.report.stopped_by != 0) stopped_by = m.report.stopped_by;
    }
    fflush(out);
    for (const Module& m : modules) {
        const std::string who = "module " + std::to_string(m.number + 1) + " (" + m.options.port + "): ";
        print_journal_notes(m.restored, who);
        print_journal_notes(m.report.journal, who);
        report_port_failed(m.report, who);
        report_not_restored(m.report, line.options.block, who);
        if (m.report.stopped_by != 0) report_stop(m.report, line.options.block, who);
    }
    // A stopped run's files hold the checks that ran.
    bool files = write_output("--json", outputs.json, check_modules_json(reports));
    files = write_output("--report", outputs.report, check_modules_html(reports)) && files;
    std::vector<JunitSuite> suites;
    for (const Module& m : modules) suites.push_back(check_junit_suite(m.report, rows, &m.clock));
    files = write_output("--junit", outputs.junit, junit_xml(suites)) && files;
    if (!outputs.log.file.path.empty()) files = write_log(outputs.log, modules) && files;
    if (fflush(out) != 0 || ferror(out)) {
        fprintf(stderr, "vmr410 check: standard output: %s\n", strerror(errno ? errno : EIO));
        files = false;
    }
    if (stopped_by != 0) return 128 + stopped_by;
    return files ? worst_module_status(statuses) : 5;
}
