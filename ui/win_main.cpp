// Entry point: the whole program runs inside the main dialog's modal loop.
#include <windows.h>

#include "res/resource_ids.h"
#include "ui/main_window.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    program_instance = instance;
    // The wide form keeps the diagram's arrow characters in every code page; the
    // fields themselves are still read and written with the 8-bit functions.
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MAIN), NULL, main_window_proc, 0);
    return 0;
}
