// The check's report as one self-contained HTML page: the table, a chart of each
// command's round trips against the line time (inline SVG), and the module's answers.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "check/answer_rules.h"
#include "check/check.h"
#include "check/report_files.h"
#include "host/escape.h"
#include "host/reader_link.h"

// The format must take exactly one double. It may carry text as well, as "%.1f," does for the
// chart's points; anything past 47 characters is cut.
static std::string number(const char* format, double value) {
    char text[48];
    snprintf(text, sizeof text, format, value);
    return text;
}

// The next 1, 2 or 5 times a power of ten at or above value.
static double round_up(double value) {
    // log10 needs a value above 0. Returning 1 also keeps the chart's scale from being 0, by which
    // y_of would divide.
    if (value <= 0) return 1;
    // floor, not a cast, so that values below 1 work too: 0.3 gives the power 0.1 and the result
    // 0.5. Likewise 35 gives 50 and 7 gives 10.
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (double step : {1.0, 2.0, 5.0, 10.0})
        if (step * power >= value) return step * power;
    // Reached only when rounding in log10 or pow leaves the power a step too low.
    return 10 * power;
}

// Sizes in pixels. The margins leave a plot of 280 by 130: LEFT has room for the scale's labels,
// BOTTOM for the run numbers. The page's style gives figures the same width as CHART_W, so change
// both together.
enum { CHART_W = 340, CHART_H = 170, LEFT = 48, RIGHT = 12, TOP = 14, BOTTOM = 26 };

// Draws one series as an SVG image, with the samples in the order they were taken. The scale
// starts at 0 and is fitted to the samples and the line time, and every height goes through y_of
// so that grid, lines and points agree.
static std::string chart(const TimingSeries& s) {
    // Starting from the line time keeps the dashed line inside the plot even when every sample
    // lies below it.
    double top = s.line_ms;
    for (double v : s.samples) top = std::max(top, v);
    // A tenth of room above the highest value, then a round number: 44 ms gives 48.4 and a scale
    // to 50, 46 ms gives 50.6 and a scale to 100.
    top = round_up(top * 1.1);
    const double plot_w = CHART_W - LEFT - RIGHT, plot_h = CHART_H - TOP - BOTTOM;
    // SVG counts y downwards, hence the 1 - ...: 0 lands at 144 and the top of the scale at 14.
    // Values above the scale are held at its upper edge.
    auto y_of = [&](double v) { return TOP + plot_h * (1 - std::min(v, top) / top); };
    // Spread evenly over the width: three samples stand at 48, 188 and 328. A single one goes in
    // the middle, as the division would otherwise be by 0.
    auto x_of = [&](size_t i) {
        return LEFT + (s.samples.size() < 2 ? plot_w / 2 : plot_w * (double)i / (double)(s.samples.size() - 1));
    };
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(CHART_W) +
                      "\" height=\"" + std::to_string(CHART_H) + "\" viewBox=\"0 0 " + std::to_string(CHART_W) +
                      " " + std::to_string(CHART_H) + "\" role=\"img\">";
    svg += "<title>" + xml_text(s.command) + " round trips</title>";
    for (double f : {0.0, 0.5, 1.0}) {
        const std::string y = number("%.1f", y_of(top * f));
        svg += "<line x1=\"" + std::to_string(LEFT) + "\" x2=\"" + std::to_string(CHART_W - RIGHT) + "\" y1=\"" + y +
               "\" y2=\"" + y + "\" class=\"grid\"/>";
        // The labels sit left of the plot and are right-aligned; dy moves the text down so that
        // its middle is near the grid line. Only the top label carries the unit.
        svg += "<text x=\"" + std::to_string(LEFT - 4) + "\" y=\"" + y + "\" dy=\"4\" text-anchor=\"end\">" +
               number(top * f < 10 ? "%.3g" : "%.0f", top * f) + (f == 1.0 ? " ms" : "") + "</text>";
    }
    svg += "<text x=\"" + std::to_string(LEFT) + "\" y=\"" + std::to_string(CHART_H - 6) + "\">run 1</text>";
    svg += "<text x=\"" + std::to_string(CHART_W - RIGHT) + "\" y=\"" + std::to_string(CHART_H - 6) +
           "\" text-anchor=\"end\">run " + std::to_string(s.samples.size()) + "</text>";
    const std::string line_y = number("%.1f", y_of(s.line_ms));
    svg += "<line x1=\"" + std::to_string(LEFT) + "\" x2=\"" + std::to_string(CHART_W - RIGHT) + "\" y1=\"" + line_y +
           "\" y2=\"" + line_y + "\" class=\"line-time\"/>";
    // The label goes on the side of the line the samples are not on.
    svg += "<text x=\"" + std::to_string(CHART_W - RIGHT) + "\" y=\"" + line_y + "\" dy=\"" +
           (s.p50 >= s.line_ms ? "11" : "-3") + "\" text-anchor=\"end\" class=\"line-label\">line " +
           ms_text(s.line_ms) + "</text>";
    // The limit does not stretch the scale, which would flatten the samples when it is far above
    // them. Beyond the scale it is left out: y_of would hold it at the upper edge and show a limit
    // that is not the real one.
    if (s.limit_ms <= top) {
        const std::string limit_y = number("%.1f", y_of(s.limit_ms));
        svg += "<line x1=\"" + std::to_string(LEFT) + "\" x2=\"" + std::to_string(CHART_W - RIGHT) + "\" y1=\"" +
               limit_y + "\" y2=\"" + limit_y + "\" class=\"limit\"/>";
    }
    // Pairs "x,y " as a polyline wants them. The circles below mark the same points, so a single
    // sample, which makes no line, still shows.
    std::string points;
    for (size_t i = 0; i < s.samples.size(); ++i)
        points += number("%.1f,", x_of(i)) + number("%.1f ", y_of(s.samples[i]));
    svg += "<polyline points=\"" + points + "\" class=\"samples\"/>";
    for (size_t i = 0; i < s.samples.size(); ++i)
        svg += "<circle cx=\"" + number("%.1f", x_of(i)) + "\" cy=\"" + number("%.1f", y_of(s.samples[i])) +
               "\" r=\"2.5\" class=\"sample\"/>";
    return svg + "</svg>";
}

// The class names are used by chart and module_part. span.PASS, span.FAIL and span.SKIP must match
// the words of verdict_name, which are put into the class attribute as they are; a verdict without
// a rule here would be white text on no background.
static const char STYLE[] = R"(
body { font-family: "DejaVu Sans", Arial, sans-serif; margin: 24px 32px; color: #222; max-width: 1120px; }
h1 { font-size: 22px; margin-bottom: 4px; }
h2 { font-size: 17px; margin-top: 28px; border-bottom: 1px solid #ccc; padding-bottom: 3px; }
h3 { font-size: 15px; margin-top: 20px; }
p.meta { color: #555; margin-top: 0; }
p.over { color: #c62828; font-weight: bold; }
table { border-collapse: collapse; font-size: 13px; }
td:first-child { white-space: nowrap; }
th, td { text-align: left; vertical-align: top; padding: 3px 10px 3px 6px; border-bottom: 1px solid #e4e4e4; }
th { background: #f2f2f2; }
td.hex { font-family: "DejaVu Sans Mono", monospace; font-size: 12px; }
span.v { display: inline-block; min-width: 40px; text-align: center; border-radius: 3px; color: #fff; font-weight: bold; font-size: 12px; padding: 1px 4px; }
span.PASS { background: #2e7d32; } span.FAIL { background: #c62828; } span.SKIP { background: #8d8d8d; }
.charts { display: flex; flex-wrap: wrap; gap: 14px; }
figure { margin: 0; border: 1px solid #ddd; border-radius: 4px; padding: 6px; width: 340px; }
figcaption { font-size: 12px; margin-bottom: 2px; min-height: 30px; }
figcaption.over { color: #c62828; font-weight: bold; }
svg text { font-size: 10px; fill: #555; }
svg .grid { stroke: #e6e6e6; }
svg .line-time { stroke: #1565c0; stroke-dasharray: 5 3; }
svg .line-label { fill: #1565c0; }
svg .limit { stroke: #c62828; stroke-dasharray: 2 2; }
svg .samples { fill: none; stroke: #ef6c00; stroke-width: 1; }
svg .sample { fill: #ef6c00; }
)";

// The verdict goes in without escaping, so it has to be a plain word such as the PASS or FAIL that
// the callers give.
static std::string page_head(const std::string& verdict) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>vmr410 check: " + verdict +
           "</title>\n<style>" + STYLE + "</style></head>\n<body>\n";
}

static std::string counts_text(const CheckReport& report) {
    return std::to_string(count_verdict(report, CHECK_PASS)) + " passed, " +
           std::to_string(count_verdict(report, CHECK_FAIL)) + " failed, " +
           std::to_string(count_verdict(report, CHECK_SKIP)) + " skipped in " + number("%.2f", report.seconds) + " s";
}

// Skipped checks alone do not fail a module, but a field without a card does, since the checks
// that need one have then shown nothing.
static bool module_failed(const CheckReport& report) {
    return count_verdict(report, CHECK_FAIL) > 0 || report.no_card || !report.port_error.empty();
}

// One module's part: its line, checks, charts and answers, under headings of level h (2 for
// a page of its own, 3 within a module's section).
static std::string module_part(const CheckReport& report, int level) {
    const std::string open = "<h" + std::to_string(level) + ">", close = "</h" + std::to_string(level) + ">\n";
    std::string h;
    // A port that was not opened has no checks, charts or answers, so the message stands alone in
    // place of the empty tables.
    if (!report.port_error.empty())
        return "<p class=\"over\">Not checked: " + xml_text(report.port_error) + "</p>\n";
    h += "<p class=\"meta\">" + xml_text(report.port) + " at " + std::to_string(report.baud) + " baud; " +
         counts_text(report) + ", " + xml_text(report.started) + "<br>" + xml_text(report.settings) + "</p>\n";
    if (report.no_card) h += "<p class=\"over\">No card in the field: every check that needs one skipped.</p>\n";
    if (report.stopped_by != 0)
        h += "<p class=\"over\">Interrupted: " + std::to_string(report.results.size()) + " of " +
             std::to_string(report.planned) + " checks ran.</p>\n";

    h += open + "Checks" + close + "<table><tr><th>Check</th><th>Result</th><th>Seen</th></tr>\n";
    for (const CheckResult& r : report.results)
        h += "<tr><td>" + xml_text(r.name) + "</td><td><span class=\"v " + verdict_name(r.verdict) + "\">" +
             verdict_name(r.verdict) + "</span></td><td>" + xml_text(r.seen) + "</td></tr>\n";
    h += "</table>\n";

    h += open + "Round trips" + close + "<p class=\"meta\">Each command sent repeatedly, from the write to the answer's "
         "last byte, against the time the bytes of the command and its answer take on the line "
         "(dashed).</p>\n<div class=\"charts\">\n";
    for (const TimingSeries& s : report.timing) {
        // Judged by the median, so a few slow runs do not mark the command; they show in p99 and
        // in the chart. A median equal to the limit is still within it.
        const bool over = s.p50 > s.limit_ms;
        h += "<figure><figcaption" + std::string(over ? " class=\"over\"" : "") + ">" + xml_text(s.command) + " (" +
             xml_text(s.answer) + ") at " +
             std::to_string(s.baud) + " baud: p50 " + ms_text(s.p50) + ", p99 " + ms_text(s.p99) + ", line " + ms_text(s.line_ms) +
             (over ? ", over the limit " + ms_text(s.limit_ms) : "") + ", " + round_trips_text(s) + "</figcaption>" +
             chart(s) + "</figure>\n";
    }
    h += "</div>\n";

    h += open + "The module's answers" + close + "<table><tr><th>Check</th><th>Command</th><th>Sent</th><th>Received</th>"
         "<th>Result</th><th>ms</th></tr>\n";
    // Every exchange is listed in the order it was recorded. The names go through xml_text; the
    // bytes are written as hex.
    for (const CheckExchange& e : report.exchanges)
        h += "<tr><td>" + xml_text(e.check) + "</td><td>" + xml_text(e.command) + "</td><td class=\"hex\">" +
             hex_bytes(e.sent) + "</td><td class=\"hex\">" + hex_bytes(e.received) + "</td><td>" +
             link_result_name(e.result) + "</td><td>" + number("%.2f", e.ms) + "</td></tr>\n";
    return h + "</table>\n";
}

std::string check_html(const CheckReport& report) {
    const int failed = count_verdict(report, CHECK_FAIL);
    // A missing card makes the title FAIL even when no check failed; the heading counts failed
    // checks only, and module_part says that there was no card.
    std::string h = page_head(failed || report.no_card ? "FAIL" : "PASS");
    h += "<h1>Reader module check: " + std::string(failed ? std::to_string(failed) + " failed" : "nothing failed") +
         "</h1>\n";
    return h + module_part(report, 2) + "</body></html>\n";
}

// One page for all: a table with a row per module first, then each module's full part. Modules are
// numbered from 1 in the order of reports.
std::string check_modules_html(const std::vector<CheckReport>& reports) {
    int failing = 0;
    // Each module adds 0 or 1, so this counts modules, not failed checks: one with five failures
    // still adds 1.
    for (const CheckReport& r : reports) failing += module_failed(r);
    std::string h = page_head(failing ? "FAIL" : "PASS");
    h += "<h1>Reader module check, " + std::to_string(reports.size()) + " modules: " +
         (failing ? std::to_string(failing) + " failed" : std::string("nothing failed")) + "</h1>\n";
    h += "<table><tr><th>Module</th><th>Port</th><th>Result</th><th>Checks</th></tr>\n";
    for (size_t i = 0; i < reports.size(); ++i) {
        const CheckReport& r = reports[i];
        const char* verdict = module_failed(r) ? "FAIL" : "PASS";
        // The link's target is the id of the module's section below, so both must build "module-"
        // and the number in the same way.
        h += "<tr><td><a href=\"#module-" + std::to_string(i + 1) + "\">" + std::to_string(i + 1) + "</a></td><td>" +
             xml_text(r.port) + "</td><td><span class=\"v " + verdict + "\">" + verdict + "</span></td><td>" +
             (r.port_error.empty() ? counts_text(r) : "not checked: " + xml_text(r.port_error)) + "</td></tr>\n";
    }
    h += "</table>\n";
    // Level 3 for the parts, since each section already opens with an h2 of its own.
    for (size_t i = 0; i < reports.size(); ++i)
        h += "<section id=\"module-" + std::to_string(i + 1) + "\">\n<h2>Module " + std::to_string(i + 1) + ": " +
             xml_text(reports[i].port) + "</h2>\n" + module_part(reports[i], 3) + "</section>\n";
    return h + "</body></html>\n";
}

int write_check_html(const char* path, const CheckReport& report) { return write_text_file(path, check_html(report)); }
