// The check's results as a table for the terminal and as JSON.
#include <cerrno>
#include <cstdio>

#include "check/answer_rules.h"
#include "check/check.h"
#include "check/report_files.h"
#include "host/escape.h"
#include "host/reader_link.h"

// The name column takes its width from check_name_width(), as in print_check_row; the two formats
// must change together. Flushed at once so that the head shows while the checks still run, even
// when out is buffered.
void print_check_head(FILE* out) {
    fprintf(out, "%-*s  %-6s %s\n", (int)check_name_width(), "CHECK", "RESULT", "SEEN");
    fflush(out);
}

// What was seen comes last and unpadded, so its length cannot upset the columns.
void print_check_row(FILE* out, const CheckResult& r) {
    fprintf(out, "%-*s  %-6s %s\n", (int)check_name_width(), r.name.c_str(), verdict_name(r.verdict), r.seen.c_str());
    fflush(out);
}

// The counts are taken from the results present, so after an interruption they add up to the
// checks that ran, not to those planned.
void print_check_summary(FILE* out, const CheckReport& report) {
    if (report.stopped_by != 0)
        fprintf(out, "interrupted: %zu of %d checks ran\n", report.results.size(), report.planned);
    fprintf(out, "%d passed, %d failed, %d skipped in %.2f s (%s at %u baud)\n", count_verdict(report, CHECK_PASS),
            count_verdict(report, CHECK_FAIL), count_verdict(report, CHECK_SKIP), report.seconds,
            report.port.c_str(), (unsigned)report.baud);
    if (report.no_card) fprintf(out, "no card in the field: every check that needs one skipped\n");
    fflush(out);
}

// The same pieces as for printing row by row, so a finished report gives the same table as a live
// one.
void print_check_table(FILE* out, const CheckReport& report) {
    print_check_head(out);
    for (const CheckResult& r : report.results) print_check_row(out, r);
    print_check_summary(out, report);
}

// Always three decimals, so times in ms keep their microseconds. The value has to be finite: JSON
// has no form for infinity or nan.
static std::string json_number(double value) {
    char text[32];
    snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// Small times keep two decimals, where they matter: 3.456 gives "3.46 ms", 12.6 gives "13 ms".
std::string ms_text(double ms) {
    char text[32];
    snprintf(text, sizeof text, ms < 10 ? "%.2f ms" : "%.0f ms", ms);
    return text;
}

// Names the number asked for only when fewer came: 7 samples of 10 asked give "7 of 10 round
// trips", all 10 give "10 round trips".
std::string round_trips_text(const TimingSeries& series) {
    const std::string taken = std::to_string(series.samples.size());
    if (series.asked > (int)series.samples.size()) return taken + " of " + std::to_string(series.asked) + " round trips";
    return taken + (series.samples.size() == 1 ? " round trip" : " round trips");
}

// The date worked out from the day count rather than with gmtime, whose one buffer the
// threads of modules checked side by side would share (mingw has no gmtime_r).
std::string iso8601_utc(time_t when) {
    const long long t = (long long)when;
    // Division in C++ rounds towards zero, so a time before 1970 leaves negative seconds and has
    // to borrow a day: -1 becomes day -1 and second 86399, which is 1969-12-31T23:59:59.
    long long days = t / 86400, secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Days since 1970-01-01 to a civil date, by eras of 400 years (146097 days).
    const long long z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097;
    // The day within the era, 0 to 146096. The 719468 added above moves the count's start to
    // 0000-03-01. For 1970-01-01, z is 719468, era 4 and doe 135080.
    const long long doe = z - era * 146097;
    // The year within the era, 0 to 399, with the leap days taken out before dividing by 365:
    // 135080 - 92 + 3 - 0 = 134991, which gives 369.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // Years begin in March here, so that a leap day is the last of its year and shifts no month.
    // mp counts months from March = 0; in the example doy is 306 and mp 10, which is January.
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the year begun the March before, hence the one added: 369 + 4
    // * 400 + 1 = 1970.
    const long long year = yoe + era * 400 + (month <= 2);
    char text[64];
    snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d+00:00", year, (int)month, (int)day,
             (int)(secs / 3600), (int)(secs / 60 % 60), (int)(secs % 60));
    return text;
}

// Used by the JSON and the HTML report alike, so that an exchange is named the same in both.
const char* link_result_name(int result) { return result == LINK_ANSWER ? "answer" : link_error_word(result); }

// Put together by hand: texts that can hold any character go through json_string, while verdicts
// and link results are plain words set between quotes as they are. "port_error" is there only when
// the port failed, so a reader must take it as optional. The text ends with one newline, which
// check_modules_json relies on.
std::string check_json(const CheckReport& report) {
    std::string j = "{\"port\": " + json_string(report.port) +
                    (report.port_error.empty() ? "" : ", \"port_error\": " + json_string(report.port_error)) +
                    ", \"baud\": " + std::to_string(report.baud) +
                    ", \"started\": " + json_string(report.started) + ", \"settings\": " + json_string(report.settings) +
                    ", \"seconds\": " + json_number(report.seconds) +
                    ", \"line_ms_total\": " + json_number(report.line_ms_total) +
                    ", \"strict\": " + (report.strict ? "true" : "false") +
                    ", \"no_card\": " + (report.no_card ? "true" : "false") +
                    ", \"passed\": " + std::to_string(count_verdict(report, CHECK_PASS)) +
                    ", \"failed\": " + std::to_string(count_verdict(report, CHECK_FAIL)) +
                    ", \"skipped\": " + std::to_string(count_verdict(report, CHECK_SKIP)) +
                    ", \"interrupted\": " + (report.stopped_by != 0 ? "true" : "false") + ",\n \"checks\": [";
    for (size_t i = 0; i < report.results.size(); ++i) {
        const CheckResult& r = report.results[i];
        // The comma goes before each item but the first, so an empty list stays valid and none is
        // left trailing.
        j += std::string(i ? ",\n  " : "\n  ") + "{\"name\": " + json_string(r.name) + ", \"result\": \"" +
             verdict_name(r.verdict) + "\", \"seen\": " + json_string(r.seen) + "}";
    }
    j += "],\n \"timing\": [";
    for (size_t i = 0; i < report.timing.size(); ++i) {
        const TimingSeries& s = report.timing[i];
        j += std::string(i ? ",\n  " : "\n  ") + "{\"command\": " + json_string(s.command) +
             ", \"answer\": " + json_string(s.answer) + ", \"baud\": " + std::to_string(s.baud) + ", \"line_ms\": " + json_number(s.line_ms) +
             ", \"limit_ms\": " + json_number(s.limit_ms) + ", \"p50_ms\": " + json_number(s.p50) +
             ", \"p99_ms\": " + json_number(s.p99) + ", \"round_trips\": " + std::to_string(s.samples.size()) +
             ", \"samples_ms\": [";
        for (size_t k = 0; k < s.samples.size(); ++k) j += (k ? ", " : "") + json_number(s.samples[k]);
        j += "]}";
    }
    j += "],\n \"exchanges\": [";
    for (size_t i = 0; i < report.exchanges.size(); ++i) {
        const CheckExchange& e = report.exchanges[i];
        j += std::string(i ? ",\n  " : "\n  ") + "{\"check\": " + json_string(e.check) +
             ", \"command\": " + json_string(e.command) + ", \"sent\": " + json_string(hex_bytes(e.sent)) +
             ", \"received\": " + json_string(hex_bytes(e.received)) + ", \"result\": \"" +
             link_result_name(e.result) + "\", \"status\": " + std::to_string(e.status) +
             ", \"ms\": " + json_number(e.ms) + "}";
    }
    return j + "]}\n";
}

// Each module's object is exactly what check_json gives for it alone, so both forms of the report
// keep the same fields.
std::string check_modules_json(const std::vector<CheckReport>& reports) {
    std::string j = "{\"modules\": [\n";
    for (size_t i = 0; i < reports.size(); ++i) {
        std::string one = check_json(reports[i]);
        // Without this the comma between two modules would stand on a line of its own. check_json
        // never returns an empty text, so there is always a character to take.
        one.pop_back();  // its own line's end
        j += (i ? ",\n" : "") + one;
    }
    return j + "\n]}\n";
}

int write_check_json(const char* path, const CheckReport& report) { return write_text_file(path, check_json(report)); }
