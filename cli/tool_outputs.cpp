#include "cli/tool_outputs.h"

#include <cerrno>
#include <cstring>

bool tool_log_open(ToolLog& log, const std::string& path, std::string* error) {
    log.path = path;
    if (path.empty()) return true;
    std::string why;
    if (output_open(log.file, path, &why)) return true;
    *error = "--log " + why;
    return false;
}

void tool_log_start(ToolLog& log, Session& session) {
    if (log.path.empty()) return;
    if (!output_begin(log.file)) {
        // Said at the end with the rest; the transcript's own write will fail as well.
        log.transcript.error = log.file.error;
        return;
    }
    transcript_start(log.transcript, log.file.file);
    session.link.transcript = &log.transcript;
}

void abandon_outputs(ToolLog& log, std::vector<Script>& scripts) {
    output_abandon(log.file);
    for (Script& script : scripts) output_abandon(script.junit);
}

int finish_outputs(Session& session, ToolLog& log, std::vector<Script>& scripts, int status) {
    for (Script& script : scripts) output_abandon(script.junit);  // written ones are closed already
    if (!log.path.empty()) {
        const int failed = transcript_close(log.transcript);
        if (failed != 0 && log.file.error == 0) log.file.error = failed;
        if (output_close(log.file) != 0) {
            fprintf(session.err, "vmr410: %s\n", output_failure("--log", log.file).c_str());
            status = worse(status, EXIT_OUTPUT);
        }
    }
    outputs_failed(session);
    if (session.out_error == 0 && session.out == stdout && fclose(stdout) != 0)
        session.out_error = errno ? errno : EIO;
    if (session.out_error != 0) {
        fprintf(session.err, "vmr410: standard output: %s\n", strerror(session.out_error));
        status = worse(status, EXIT_OUTPUT);
    }
    return status;
}
