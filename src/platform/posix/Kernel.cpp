// Kernel services over pthreads and POSIX files.
#include "../WinApi.h"
#include "Faults.h"
#include "Text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <openssl/crypto.h>

namespace {

// Static TLS: a dlopen'ed library's global-dynamic TLS is allocated on a thread's first touch,
// and glibc aborts the process when that allocation fails.
__attribute__((tls_model("initial-exec"))) thread_local DWORD lastError = ERROR_SUCCESS;

int ToFd(HANDLE h) {
    return static_cast<int>(reinterpret_cast<intptr_t>(h));
}
HANDLE ToHandle(int fd) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}

DWORD ErrnoToLastError(int e) {
    switch (e) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case ELOOP: // a symbolic link where a file was expected
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

bool Fails(const char* call) {
    uint32_t code;
    if (!platform::TakeFault(call, &code))
        return false;
    lastError = code;
    return true;
}

} // namespace

DWORD GetLastError() {
    return lastError;
}
void SetLastError(DWORD code) {
    lastError = code;
}

void InitializeCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&section->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}
void EnterCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutex_lock(&section->mutex);
}
void LeaveCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutex_unlock(&section->mutex);
}
void DeleteCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutex_destroy(&section->mutex);
}

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
    const char* value = std::getenv(platform::ToUtf8(name).c_str());
    if (!value) {
        lastError = ERROR_ENVVAR_NOT_FOUND;
        return 0;
    }
    std::wstring wide = platform::FromUtf8(value);
    if (wide.size() + 1 > size)
        return static_cast<DWORD>(wide.size() + 1); // room needed, terminator included
    std::wmemcpy(buffer, wide.c_str(), wide.size() + 1);
    return static_cast<DWORD>(wide.size());
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
    std::string n = platform::ToUtf8(name);
    int rc = value ? setenv(n.c_str(), platform::ToUtf8(value).c_str(), 1) : unsetenv(n.c_str());
    if (rc != 0) {
        lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    return TRUE;
}

// Replaces each %NAME% whose variable is defined by its value; other text, undefined
// references included, is copied unchanged.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
    std::wstring out;
    for (const wchar_t* p = source; *p;) {
        const wchar_t* close = *p == L'%' ? std::wcschr(p + 1, L'%') : nullptr;
        if (close && close > p + 1) {
            std::wstring name(p + 1, close);
            const char* value = std::getenv(platform::ToUtf8(name.c_str()).c_str());
            if (value) {
                out += platform::FromUtf8(value);
                p = close + 1;
                continue;
            }
        }
        out += *p++;
    }
    DWORD needed = static_cast<DWORD>(out.size() + 1);
    if (needed <= size)
        std::wmemcpy(destination, out.c_str(), needed);
    return needed;
}

// Opens regular files only and never through a symbolic link: the log's name is predictable
// and it often lies in a shared temporary folder. Share modes have no POSIX counterpart.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD, void*, DWORD disposition, DWORD, HANDLE) {
    if (Fails("CreateFileW"))
        return INVALID_HANDLE_VALUE;
    // The log is the one file opened here: written to, created when missing, appended to.
    if (access != GENERIC_WRITE || disposition != OPEN_ALWAYS) {
        lastError = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
    std::string file = platform::ToUtf8(path);
    // O_NONBLOCK keeps a FIFO planted under the name from blocking the open.
    int fd = open(file.c_str(), flags | O_NONBLOCK, 0644);
    if (fd < 0) {
        lastError = ErrnoToLastError(errno);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        lastError = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return ToHandle(fd);
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
    off_t offset = distance;
    if (distanceHigh)
        offset =
            static_cast<off_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                               static_cast<uint32_t>(distance));
    int whence = method == FILE_END ? SEEK_END : method == FILE_BEGIN ? SEEK_SET : SEEK_CUR;
    off_t at = lseek(ToFd(file), offset, whence);
    if (at < 0) {
        lastError = ErrnoToLastError(errno);
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh)
        *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(at) >> 32);
    return static_cast<DWORD>(at);
}

BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, void*) {
    if (written)
        *written = 0;
    if (Fails("WriteFile"))
        return FALSE;
    const char* p = static_cast<const char*>(data);
    DWORD done = 0;
    while (done < size) {
        ssize_t n = write(ToFd(file), p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            lastError = ErrnoToLastError(errno);
            if (written)
                *written = done;
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (written)
        *written = done;
    return TRUE;
}

BOOL ReadFile(HANDLE file, void* data, DWORD size, DWORD* read, void*) {
    ssize_t n;
    do {
        n = ::read(ToFd(file), data, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        lastError = ErrnoToLastError(errno);
        if (read)
            *read = 0;
        return FALSE;
    }
    if (read)
        *read = static_cast<DWORD>(n);
    return TRUE;
}

BOOL CloseHandle(HANDLE object) {
    if (close(ToFd(object)) != 0) {
        lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    return TRUE;
}

// A one-way byte stream, as an anonymous pipe is on Windows; a socket pair gives it the
// buffering of a local connection.
BOOL CreatePipe(HANDLE* readEnd, HANDLE* writeEnd, void*, DWORD) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        lastError = ErrnoToLastError(errno);
        return FALSE;
    }
    shutdown(fds[0], SHUT_WR);
    shutdown(fds[1], SHUT_RD);
    *readEnd = ToHandle(fds[0]);
    *writeEnd = ToHandle(fds[1]);
    return TRUE;
}

void GetSystemTime(SYSTEMTIME* time) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc;
    gmtime_r(&now.tv_sec, &utc);
    time->wYear = static_cast<WORD>(utc.tm_year + 1900);
    time->wMonth = static_cast<WORD>(utc.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(utc.tm_wday);
    time->wDay = static_cast<WORD>(utc.tm_mday);
    time->wHour = static_cast<WORD>(utc.tm_hour);
    time->wMinute = static_cast<WORD>(utc.tm_min);
    time->wSecond = static_cast<WORD>(utc.tm_sec);
    time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

DWORD GetCurrentThreadId() {
    return static_cast<DWORD>(syscall(SYS_gettid));
}
DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(getpid());
}

HANDLE GetProcessHeap() {
    static int heap;
    return &heap;
}
void* HeapAlloc(HANDLE, DWORD flags, size_t size) {
    if (Fails("HeapAlloc"))
        return nullptr;
    return (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, size) : std::malloc(size);
}
BOOL HeapFree(HANDLE, DWORD, void* memory) {
    std::free(memory);
    return TRUE;
}
void SecureZeroMemory(void* memory, size_t size) {
    OPENSSL_cleanse(memory, size);
}

HMODULE LoadLibraryW(LPCWSTR path) {
    void* module = dlopen(platform::ToUtf8(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        lastError = ERROR_MOD_NOT_FOUND;
    return module;
}
FARPROC GetProcAddress(HMODULE module, const char* name) {
    void* symbol = dlsym(module, name);
    if (!symbol)
        lastError = ERROR_PROC_NOT_FOUND;
    return symbol;
}
BOOL FreeLibrary(HMODULE module) {
    return dlclose(module) == 0 ? TRUE : FALSE;
}
