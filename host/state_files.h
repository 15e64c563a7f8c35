// The program's own state between runs (the check's block journal): a directory of small
// files that must be on the disk before the program goes on. One header; the build picks
// state_files_posix.cpp or state_files_win32.cpp.
#pragma once

#include <string>
#include <vector>

// $XDG_STATE_HOME/vmr410 (when absolute), else $HOME/.local/state/vmr410; on Windows
// %LOCALAPPDATA%\vmr410. Created when missing. "" with why in error when there is none.
std::string state_directory(std::string* error);
// dir/name, with the platform's separator.
std::string state_path(const std::string& dir, const std::string& name);
// Writes path whole through a file beside it, flushed to the disk before it takes the
// name: path holds the old text or the new, never a part. false with why in error.
bool write_durably(const std::string& path, const std::string& text, std::string* error);
// Removes path, and makes the removal durable. false with why in error.
bool remove_durably(const std::string& path, std::string* error);
// This process's id, and whether a process with this id runs (an entry another run is
// still working with is not one to take over).
long current_process_id();
bool process_running(long id);
// The names of the regular files in dir ending in suffix, sorted. false with why in error.
bool list_state_files(const std::string& dir, const std::string& suffix, std::vector<std::string>* names,
                      std::string* error);
