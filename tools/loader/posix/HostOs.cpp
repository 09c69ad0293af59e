#include "loader/HostOs.h"

#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

} // namespace

const bool kVariablesAreText = false;
const char kPathSeparator = '/';

void* LoadModule(const std::string& path) {
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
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
    signal(SIGPIPE, SIG_IGN);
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
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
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
