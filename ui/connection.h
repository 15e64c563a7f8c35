// Connection control: the port and rate choices and the CONNECT toggle.
#pragma once

#include <windows.h>

#include <cstdint>

void fill_connection_choices(HWND window);
int selected_port_number();       // of the main window's port list, 1 to 4
uint32_t selected_baud_rate();    // of the main window's rate list
void toggle_connection(HWND window);
// The window title: the program's name and link_suffix (" - OPEN", " - CLOSE" or "").
void show_title(HWND window, const char* link_suffix);
