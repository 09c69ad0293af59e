#include "loader/HostOs.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace host {
namespace {

// The character set of the locale that the environment names (LC_ALL, LC_CTYPE, LANG), read
// without changing this process's locale, which the module shares. A locale that is not
// installed counts as "C", as it does for a program that sets it.
std::string LocaleCharset() {
    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (!locale)
        locale = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    if (!locale)
        return "";
    std::string charset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return charset;
}

// What an interrupt undoes: the output file in the making, and a terminal whose input is not
// shown. Written by the main thread, read by the signal handler.
char PendingFile[PATH_MAX];           // process-wide: set before PendingFileSet, by the main thread
volatile sig_atomic_t PendingFileSet; // process-wide: written by the main thread
termios ShownTerminal;                // process-wide: set before TerminalHidden, by the main thread
volatile sig_atomic_t TerminalHidden; // process-wide: written by the main thread

void OnInterrupt(int signal) {
    if (PendingFileSet)
        unlink(PendingFile);
    if (TerminalHidden)
        tcsetattr(STDIN_FILENO, TCSANOW, &ShownTerminal);
    std::signal(signal, SIG_DFL);
    raise(signal);
}

void SetPendingFile(const char* path) {
    PendingFileSet = 0;
    if (path && std::strlen(path) < sizeof PendingFile) {
        std::strcpy(PendingFile, path);
        PendingFileSet = 1;
    }
}

} // namespace

const bool kVariablesAreText = false;
const char kPathSeparator = '/';

// With a slash in the name, dlopen takes the file as it is named and searches no folder.
void* LoadModule(const std::string& path) {
    return dlopen(AbsolutePath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
}

std::string AbsolutePath(const std::string& path) {
    if (path.empty() || path[0] == '/')
        return path;
    std::string folder(PATH_MAX, '\0');
    if (!getcwd(&folder[0], folder.size()))
        return "./" + path; // still a path that dlopen does not search for
    folder.resize(std::strlen(folder.c_str()));
    std::string rest = path;
    while (rest.compare(0, 2, "./") == 0)
        rest.erase(0, 2);
    return folder + (folder.back() == '/' ? "" : "/") + rest;
}

std::string LoadFailure() {
    const char* message = dlerror();
    return message ? message : "";
}

void* FindFunction(void* module, const char* name) {
    return dlsym(module, name);
}

bool UnloadModule(void* module) {
    return dlclose(module) == 0;
}

void PrepareProcess() {
    std::signal(SIGPIPE, SIG_IGN);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action = {}, old = {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        // A signal that the program was started to ignore (nohup) stays ignored.
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    }
}

bool ReaderHasGone() {
    return errno == EPIPE;
}

void EndAsClosedPipe() {
    std::signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
    _exit(141);
}

void SetEnv(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

Variable GetEnv(const std::string& name, std::string* value) {
    const char* text = getenv(name.c_str());
    if (!text)
        return Variable::Unset;
    *value = text;
    return Variable::Set;
}

Encoded ToNarrowCharset(const std::string& utf8, std::string* bytes, std::string* charset) {
    std::string name = LocaleCharset();
    if (name.empty()) {
        *charset = "the locale's character set";
        return Encoded::NoCharset;
    }
    *charset = "character set " + name;
    if (name == "UTF-8") {
        *bytes = utf8;
        return Encoded::Done;
    }
    // Without //TRANSLIT or //IGNORE, iconv stops at a character that the set cannot hold.
    iconv_t convert = iconv_open(name.c_str(), "UTF-8");
    if (convert == reinterpret_cast<iconv_t>(-1))
        return Encoded::NoCharset;
    std::string in = utf8;
    bytes->assign(4 * in.size() + 16, '\0');
    char* from = &in[0];
    char* to = &(*bytes)[0];
    size_t fromLeft = in.size(), toLeft = bytes->size();
    bool done = iconv(convert, &from, &fromLeft, &to, &toLeft) != static_cast<size_t>(-1) &&
                iconv(convert, nullptr, nullptr, &to, &toLeft) != static_cast<size_t>(-1);
    iconv_close(convert);
    bytes->resize(bytes->size() - toLeft);
    return done ? Encoded::Done : Encoded::DoesNotFit;
}

FILE* OpenFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

namespace {

FileId IdOf(const struct stat& status) {
    FileId id;
    id.known = S_ISREG(status.st_mode);
    id.volume = static_cast<uint64_t>(status.st_dev);
    id.index = static_cast<uint64_t>(status.st_ino);
    return id;
}

// The file that `target` names, through symbolic links; `target` itself when there is none.
std::string Resolved(const std::string& target) {
    char resolved[PATH_MAX];
    return realpath(target.c_str(), resolved) ? std::string(resolved) : target;
}

} // namespace

FileId IdOfFile(FILE* stream) {
    struct stat status;
    return fstat(fileno(stream), &status) == 0 ? IdOf(status) : FileId();
}

FileId IdOfPath(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? IdOf(status) : FileId();
}

FILE* CreateFileBeside(const std::string& named, std::string* temporary) {
    const std::string target = Resolved(named);
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern = folder + "." + name + ".dsmhost-XXXXXX";
    int fd = mkostemp(&pattern[0], O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // The mode that the file would have had from fopen, or the one of the file it replaces.
    mode_t mask = umask(0);
    umask(mask);
    struct stat existing;
    fchmod(fd, stat(target.c_str(), &existing) == 0 ? existing.st_mode & 07777 : 0666 & ~mask);
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        int error = errno;
        close(fd);
        unlink(pattern.c_str());
        errno = error;
        return nullptr;
    }
    SetPendingFile(pattern.c_str());
    *temporary = pattern;
    return file;
}

bool RenameOver(const std::string& temporary, const std::string& target) {
    bool done = rename(temporary.c_str(), Resolved(target).c_str()) == 0;
    int error = errno;
    if (done)
        SetPendingFile(nullptr);
    errno = error;
    return done;
}

void RemoveFile(const std::string& path) {
    SetPendingFile(nullptr);
    unlink(path.c_str());
}

bool IsTerminal(FILE* stream) {
    return isatty(fileno(stream)) == 1;
}

bool ReadHiddenLine(const std::string& prompt, std::string* line) {
    termios shown;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &shown) != 0)
        return false;
    termios hidden = shown;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ShownTerminal = shown;
    TerminalHidden = 1;
    // Echo goes off before the prompt shows, so that nothing typed at the prompt is shown, or
    // dropped with what was typed ahead of it.
    bool hiding = tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden) == 0;
    WriteText(stderr, prompt);
    line->clear();
    char c;
    while (hiding && line->size() < 4096) {
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            break;
        *line += c;
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &shown);
    TerminalHidden = 0;
    WriteText(stderr, "\n"); // the line end that was not shown
    if (!line->empty() && line->back() == '\r')
        line->pop_back();
    return hiding;
}

bool IsFile(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

bool IsFolder(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string ProgramFile() {
    std::string path(4096, '\0');
    ssize_t length = readlink("/proc/self/exe", &path[0], path.size());
    if (length <= 0 || static_cast<size_t>(length) >= path.size())
        return "";
    path.resize(static_cast<size_t>(length));
    return path;
}

std::string ProgramFolder() {
    std::string path = ProgramFile();
    return path.substr(0, path.rfind('/') + 1);
}

void WriteText(FILE* stream, const std::string& text) {
    bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    if ((std::fflush(stream) != 0 || !written) && stream == stdout && ReaderHasGone())
        EndAsClosedPipe();
}

unsigned long ProcessId() {
    return static_cast<unsigned long>(getpid());
}

unsigned long ThreadId() {
    return static_cast<unsigned long>(syscall(SYS_gettid));
}

struct Thread {
    std::function<void()> body;
    pthread_t id{};
};

namespace {

void* RunThread(void* thread) {
    static_cast<Thread*>(thread)->body();
    return nullptr;
}

} // namespace

Thread* StartThread(std::function<void()> body) {
    Thread* thread = new Thread{std::move(body)};
    if (pthread_create(&thread->id, nullptr, RunThread, thread) != 0) {
        delete thread;
        return nullptr;
    }
    return thread;
}

void JoinThread(Thread* thread) {
    pthread_join(thread->id, nullptr);
    delete thread;
}

bool OpenPipe(Pipe* pipe) {
    int ends[2];
    if (::pipe(ends) != 0)
        return false;
    pipe->read = ends[0];
    pipe->write = ends[1];
    return true;
}

bool WriteAll(intptr_t end, const unsigned char* data, size_t size) {
    while (size) {
        ssize_t done = write(static_cast<int>(end), data, size);
        if (done <= 0)
            return false;
        data += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

bool ReadAll(intptr_t end, unsigned char* data, size_t size) {
    while (size) {
        ssize_t done = read(static_cast<int>(end), data, size);
        if (done <= 0)
            return false;
        data += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

void CloseEnd(intptr_t end) {
    close(static_cast<int>(end));
}

} // namespace host
