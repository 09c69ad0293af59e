#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <langinfo.h>
#include <locale.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dsmhost/Program.h"

extern char** environ;

namespace program {

Result RunProgram(const std::vector<std::string>& args, const Launch& run) {
    test::TempDir output;
    std::string in = (output.path() / "in").string(), out = (output.path() / "out").string(),
                err = (output.path() / "err").string();
    std::ofstream(in, std::ios::binary)
        .write(run.input.data(), static_cast<std::streamsize>(run.input.size()));
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, in.c_str(), O_RDONLY, 0);
    int pipeEnds[2] = {-1, -1};
    if (run.closedOutput) {
        if (pipe(pipeEnds) != 0)
            ADD_FAILURE() << "no pipe";
        posix_spawn_file_actions_adddup2(&files, pipeEnds[1], 1);
        posix_spawn_file_actions_addclose(&files, pipeEnds[0]);
        posix_spawn_file_actions_addclose(&files, pipeEnds[1]);
        close(pipeEnds[0]); // no reader from the start
    } else {
        posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    }
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!run.folder.empty())
        posix_spawn_file_actions_addchdir_np(&files, run.folder.c_str());
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    Result result;
    int failed = posix_spawn(&child, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (run.closedOutput)
        close(pipeEnds[1]);
    int status = 0;
    if (failed) {
        ADD_FAILURE() << "cannot start " << args[0];
    } else if (waitpid(child, &status, 0) == child) {
        if (WIFEXITED(status))
            result.status = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            result.signal = WTERMSIG(status);
    }
    result.out = run.closedOutput ? "" : test::ReadFile(out);
    result.err = test::ReadFile(err);
    return result;
}

// sysfs takes no new files, from root either (read-only where a container mounts it so).
std::string UnwritableFolder() {
    return "/sys";
}

bool EndedByClosedPipe(const Result& result) {
    return result.signal == SIGPIPE;
}

std::string NarrowCharset() {
    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (!locale)
        locale = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    std::string charset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return charset == "UTF-8" ? charset : charset == "ANSI_X3.4-1968" ? "ASCII" : "";
}

} // namespace program
