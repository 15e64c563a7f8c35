// Entry point: the whole program runs inside the main dialog's modal loop.
#include <windows.h>

#include <string>

#include "host/window_log.h"
#include "res/resource_ids.h"
#include "ui/main_window.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR command_line, int) {
    program_instance = instance;
    // --log FILE: a transcript of every frame; without it nothing changes.
    const std::string log = log_option(command_line);
    if (!log.empty() && !window_log_open(log.c_str()))
        MessageBoxA(NULL, ("Cannot write the log file " + log).c_str(), "ERROR", MB_OK);
    // The wide form keeps the diagram's arrow characters in every code page; the
    // fields themselves are still read and written with the 8-bit functions.
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MAIN), NULL, main_window_proc, 0);
    window_log_close();
    return 0;
}
