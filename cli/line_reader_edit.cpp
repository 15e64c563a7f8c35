// Line editing and history with libedit. Its reads go through a function of ours, so that
// Ctrl-C, which interrupts the read, cancels the line instead of being retried.
#include <errno.h>
#include <histedit.h>
#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <cwchar>

#include "cli/line_reader.h"
#include "host/interrupt.h"

enum { HISTORY_SIZE = 1000 };

static const char* prompt_text(EditLine* editor) {
    void* data = nullptr;
    el_get(editor, EL_CLIENTDATA, &data);
    return ((LineReader*)data)->prompt.c_str();
}

// One character from the terminal, its UTF-8 bytes decoded; -1 when Ctrl-C interrupted it.
static int read_character(EditLine*, wchar_t* out) {
    mbstate_t state;
    memset(&state, 0, sizeof state);
    for (;;) {
        char byte;
        const ssize_t n = read(0, &byte, 1);
        if (n < 0 && errno == EINTR) {
            if (interrupt_asked()) return -1;
            continue;
        }
        if (n <= 0) return n == 0 ? 0 : -1;
        const size_t taken = mbrtowc(out, &byte, 1, &state);
        if (taken == (size_t)-2) continue;  // more bytes of this character to come
        if (taken == (size_t)-1) {
            *out = (unsigned char)byte;  // not UTF-8: the byte itself
            memset(&state, 0, sizeof state);
        }
        return 1;
    }
}

// Each folder of path's directory, as mkdir -p makes them.
static void make_folders(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0700);
}

void line_reader_open(LineReader& reader, const std::string& prompt, const std::string& history_file) {
    reader.prompt = prompt;
    if (isatty(0) != 1 || isatty(1) != 1) return;  // plain lines: nothing to edit on
    setlocale(LC_CTYPE, "");
    EditLine* editor = el_init("vmr410", stdin, stdout, stderr);
    if (!editor) return;
    HistEvent event;
    History* kept = history_init();
    if (kept) {
        history(kept, &event, H_SETSIZE, HISTORY_SIZE);
        history(kept, &event, H_SETUNIQUE, 1);
        reader.history_file = history_file;
        if (!history_file.empty()) history(kept, &event, H_LOAD, history_file.c_str());
        el_set(editor, EL_HIST, history, kept);
    }
    el_set(editor, EL_CLIENTDATA, &reader);
    el_set(editor, EL_PROMPT, prompt_text);
    el_set(editor, EL_EDITOR, "emacs");
    el_set(editor, EL_GETCFN, read_character);
    el_source(editor, nullptr);  // the user's ~/.editrc
    reader.editor = editor;
    reader.history = kept;
}

// Ctrl-C, while the line is read, interrupts the read rather than restarting it.
static void catch_without_restart(struct sigaction* before) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = interrupt_on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, before);
}

static int read_plain(LineReader& reader, std::string* text) {
    fputs(reader.prompt.c_str(), reader.out);
    fflush(reader.out);
    text->clear();
    // A byte at a time from the descriptor, so nothing is held in a buffer that a script read
    // to its end (line_read_to_end) would miss.
    for (;;) {
        char c;
        const ssize_t n = read(0, &c, 1);
        if (n < 0 && errno == EINTR && !interrupt_asked()) continue;
        if (n <= 0) {
            if (n < 0 && interrupt_asked()) {
                fputs("\n", reader.out);
                return LINE_CANCELLED;
            }
            return text->empty() ? LINE_END : LINE_READ;
        }
        if (c == '\n') return LINE_READ;
        *text += c;
    }
}

int line_read(LineReader& reader, std::string* text) {
    struct sigaction before;
    catch_without_restart(&before);
    int result;
    if (!reader.editor) {
        result = read_plain(reader, text);
    } else {
        int count = 0;
        const char* line = el_gets((EditLine*)reader.editor, &count);
        if (line == nullptr && interrupt_asked()) {
            fputs("\n", stdout);
            fflush(stdout);
            result = LINE_CANCELLED;
        } else if (line == nullptr || count <= 0) {
            fputs("\n", stdout);
            result = LINE_END;
        } else {
            *text = line;
            while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
            result = LINE_READ;
        }
    }
    sigaction(SIGINT, &before, nullptr);
    return result;
}

int line_read_to_end(LineReader&, std::string* text) {
    struct sigaction before;
    catch_without_restart(&before);
    text->clear();
    int result = LINE_READ;
    for (;;) {
        char buffer[4096];
        const ssize_t n = read(0, buffer, sizeof buffer);
        if (n > 0) {
            text->append(buffer, (size_t)n);
        } else if (n < 0 && errno == EINTR && !interrupt_asked()) {
            continue;
        } else {
            if (n < 0 && interrupt_asked()) result = LINE_CANCELLED;
            break;
        }
    }
    sigaction(SIGINT, &before, nullptr);
    return result;
}

void line_reader_remember(LineReader& reader, const std::string& text) {
    if (!reader.history) return;
    HistEvent event;
    history((History*)reader.history, &event, H_ENTER, text.c_str());
    if (reader.history_file.empty()) return;
    make_folders(reader.history_file);
    // Saved at each line, so that a run that ends badly keeps what was typed.
    history((History*)reader.history, &event, H_SAVE, reader.history_file.c_str());
}

void line_reader_close(LineReader& reader) {
    if (reader.editor) el_end((EditLine*)reader.editor);
    if (reader.history) history_end((History*)reader.history);
    reader.editor = nullptr;
    reader.history = nullptr;
}
