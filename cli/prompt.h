// The prompt (vmr410 with no command, on a terminal): the same command lines as a script,
// typed one at a time, until quit, exit or Ctrl-D.
#pragma once

#include <string>
#include <vector>

#include "cli/session.h"

// What the prompt cannot do by itself: the module check lives beside cli/, and the help
// text is the tool's.
struct PromptHooks {
    // Runs `check ARGS` on the session's open link; its exit status.
    int (*check)(void* context, Session& session, const std::vector<std::string>& args);
    void* context;
    std::string help;  // the commands' list, for help
};

// 0 when every command went well, 1 when one failed (or was refused).
int run_prompt(Session& session, const PromptHooks& hooks);

// The decisions, apart from the terminal.
enum PromptKind { PROMPT_EMPTY, PROMPT_QUIT, PROMPT_HELP, PROMPT_COMMAND };
// quit, exit, help and ? in any case, with blanks around them; a blank or comment line is empty.
int prompt_kind(const std::string& text);
// Where the history is kept: $XDG_STATE_HOME/vmr410/history, else
// $HOME/.local/state/vmr410/history; "" when neither is set (XDG_STATE_HOME must be absolute).
std::string history_file_path(const char* xdg_state_home, const char* home);
