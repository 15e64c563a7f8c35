// vmr410_e2e_bench MODE [OPTIONS]: the real tester window, run as the program runs it
// (the main dialog's modal loop on the main thread), driven from a second thread.
//   soak     --control FILE --cards LIST [--minutes M] [--seed S] [--baud-index I]
//   latency  [--baud-index I] [--presses N]
//   anticoll --control FILE --cards LIST [--seconds S]
//   idle     [--seconds S]
//   flood    --sim-log FILE [--seconds S]
// The simulator must serve COM1. Figures are printed as "figure NAME VALUE UNIT", failures
// as "FAIL: ..."; the exit status is the number of failures.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/e2e/driver.h"
#include "bench/e2e/figures.h"
#include "bench/e2e/observer.h"
#include "bench/e2e/soak.h"
#include "res/resource_ids.h"
#include "ui/main_window.h"

struct Run {
    std::string mode;
    Arguments args;
    int result = 0;
};

static DWORD WINAPI drive(void* parameter) {
    Run& run = *static_cast<Run*>(parameter);
    if (run.mode == "soak") run.result = run_soak(run.args);
    else if (run.mode == "latency") run.result = run_latency(run.args);
    else if (run.mode == "anticoll") run.result = run_anticollision_rate(run.args);
    else if (run.mode == "idle") run.result = run_idle(run.args);
    else if (run.mode == "flood") run.result = run_flood(run.args);
    exit_program();
    return 0;
}

static bool parse(int argc, char** argv, Run* run) {
    if (argc < 2) return false;
    run->mode = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--control") run->args.control = value;
        else if (name == "--cards") run->args.cards = value;
        else if (name == "--sim-log") run->args.sim_log = value;
        else if (name == "--minutes") run->args.minutes = atof(value);
        else if (name == "--seconds") run->args.seconds = atof(value);
        else if (name == "--seed") run->args.seed = unsigned(strtoul(value, nullptr, 10));
        else if (name == "--baud-index") run->args.baud_index = atoi(value);
        else if (name == "--presses") run->args.presses = atoi(value);
        else return false;
    }
    return run->mode == "soak" || run->mode == "latency" || run->mode == "anticoll" ||
           run->mode == "idle" || run->mode == "flood";
}

int main(int argc, char** argv) {
    Run run;
    if (!parse(argc, argv, &run)) {
        fprintf(stderr,
                "usage: vmr410_e2e_bench soak|latency|anticoll|idle|flood [--option value]...\n");
        return 2;
    }
    program_instance = GetModuleHandleW(NULL);
    start_observing();
    HANDLE driver = CreateThread(NULL, 0, drive, &run, 0, NULL);
    DialogBoxParamW(program_instance, MAKEINTRESOURCEW(IDD_MAIN), NULL, main_window_proc, 0);
    WaitForSingleObject(driver, INFINITE);
    CloseHandle(driver);
    return run.result != 0 || failures() != 0 ? 1 : 0;
}
