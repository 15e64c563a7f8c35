/*
 * Carries the --log transcript and the scripts' JUnit files from before the run to its end. An
 * empty log.path means no log was asked for, and both tool_log_start and finish_outputs test it
 * before touching the transcript. Failures at the end are printed to session.err and folded into
 * the exit status, so one bad output does not keep the others from being closed.
 */
#include "cli/tool_outputs.h"

#include <cerrno>
#include <cstring>

bool tool_log_open(ToolLog& log, const std::string& path, std::string* error) {
    log.path = path;
    if (path.empty()) return true;
    std::string why;
    if (output_open(log.log.file, path, &why)) return true;
    *error = "--log " + why;
    return false;
}

void tool_log_start(ToolLog& log, Session& session) {
    if (log.path.empty()) return;
    // A file that cannot be begun is said at the end with the rest.
    if (transcript_file_begin(log.log)) session.link.transcript = &log.log.transcript;
}

void abandon_outputs(ToolLog& log, std::vector<Script>& scripts) {
    output_abandon(log.log.file);
    for (Script& script : scripts) output_abandon(script.junit);
}

int finish_outputs(Session& session, ToolLog& log, std::vector<Script>& scripts, int status) {
    for (Script& script : scripts) output_abandon(script.junit);  // written ones are closed already
    if (!log.path.empty() && transcript_file_close(log.log) != 0) {
        fprintf(session.err, "vmr410: %s\n", output_failure("--log", log.log.file).c_str());
        status = worse(status, EXIT_OUTPUT);
    }
    outputs_failed(session);
    // Buffered text may reach the disk only at fclose, so a full disk can first show here. An
    // earlier error is kept, and EIO stands in when errno is 0, since a zero out_error would read
    // as success below.
    if (session.out_error == 0 && session.out == stdout && fclose(stdout) != 0)
        session.out_error = errno ? errno : EIO;
    if (session.out_error != 0) {
        fprintf(session.err, "vmr410: standard output: %s\n", strerror(session.out_error));
        status = worse(status, EXIT_OUTPUT);
    }
    return status;
}
