#include "loader/HostOs.h"

#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace host {

void* LoadModule(const std::string& path) {
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindFunction(void* module, const char* name) {
    return dlsym(module, name);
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

unsigned long ProcessId() {
    return static_cast<unsigned long>(getpid());
}

unsigned long ThreadId() {
    return static_cast<unsigned long>(syscall(SYS_gettid));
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
