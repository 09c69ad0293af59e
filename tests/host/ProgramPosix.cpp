#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <spawn.h>
#include <sys/wait.h>

#include "Program.h"

extern char** environ;

namespace program {

Result RunProgram(const std::vector<std::string>& args) {
    test::TempDir output;
    std::string out = (output.path() / "out").string(), err = (output.path() / "err").string();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    Result result;
    int failed = posix_spawn(&child, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    int status = 0;
    if (failed)
        ADD_FAILURE() << "cannot start " << args[0];
    else if (waitpid(child, &status, 0) == child && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    result.out = test::ReadFile(out);
    result.err = test::ReadFile(err);
    return result;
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
